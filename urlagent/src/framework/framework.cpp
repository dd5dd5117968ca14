// The module framework: environment, modules, instances, the idle pass, the start of the
// program and the reporting of errors.
#include "framework/framework.h"

#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "framework/report.h"
#include "platform/places.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_util.h"
#include "tamberly/legacy_util_system.h"
#include "DataPool.h"
#include "formNodeP.h"

namespace tb::urlagent {

namespace {

// The global value that publishes the program name.
constexpr uint32_t kGlobalProgramName = 1002;
// The form library's global data that holds the program version.
constexpr int32_t kGlobalDataVersion = 12051;
// Handler kind "take the record and do nothing", for every level.
constexpr int32_t kHandlerTakeRecord = 5;
constexpr int32_t kAllLevels = 127;

constexpr const char *kNoOEText =
    "Unable to determine the current operating environment while attempting to report an error";
constexpr const char *kNoHandlerText =
    "There was no error handler registered for the current operating environment. Unable to continue with the "
    "error report. Please contact the vendor of this program for assistance.";

// The copy comes from the cp_ allocator, so whoever ends up owning it must release it with
// cp_freeA and not with free or delete.
char *dup(const std::string &s) { return cp_strdupA(s.c_str()); }

// Clearing the handle after the close makes a second call on the same field do nothing, so a pool
// is not closed twice through it.
void close_pool(VQSObject *pool) {
    if (*pool) DPClose(pool);
    *pool = nullptr;
}

// Copies a stored string for the caller; none when empty.
int16_t hand_out(const std::string &value, char **out, int32_t location) {
    if (!out) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, location, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    *out = nullptr;
    // An empty value counts as success with a null pointer in *out, so a return of 0 alone does
    // not promise a string. Callers have to test the pointer before using it. A non-empty value is
    // duplicated, and the caller owns that copy.
    if (value.empty()) return 0;
    if (!(*out = dup(value))) {
        ZM_REPORT(TB_ERRKIND_NEW, errno, location, TB_MSG_OUT_OF_MEMORY);
        return -1;
    }
    return 0;
}

// Flags here are 0 for yes and -1 for no, the reverse of C truth values. Anything else, such as 1,
// is refused, so a caller who passes a C++ true gets an error instead of a silent "no".
bool bad_flag(int16_t flag) { return flag != 0 && flag != -1; }

// Index -1 stands for the default module. While no default has been set defaultModule is itself
// negative, so the range test below turns that case into nullptr. Callers must handle nullptr as
// "no such module".
SarvekModule *module_of(SarvekEnvironment *env, int16_t index) {
    if (index == -1) index = env->defaultModule;
    if (index < 0 || static_cast<size_t>(index) >= env->modules.size()) return nullptr;
    return env->modules[static_cast<size_t>(index)];
}

// Removes every entry that is the instance (or empty); the last entry moves into its place.
void remove_from(std::vector<SarvekInstance *> &list, SarvekInstance *inst) {
    // The index stays put after a removal because the entry moved in from the end has not been
    // tested yet. Removing A from [A, B, A, C] gives [C, B, A], then C and B are kept, then the
    // last A is dropped, leaving [C, B]. The order of the list is therefore not preserved, and an
    // instance queued several times disappears completely.
    for (size_t i = 0; i < list.size();) {
        if (list[i] == inst || list[i] == nullptr) {
            list[i] = list.back();
            list.pop_back();
        } else {
            ++i;
        }
    }
}

// The entry point receives the address of outputContentType and may replace the string.
// ZMFreeInstanceRecord later releases that field with cp_freeA, so a new value has to come from
// the cp_ allocator.
int16_t call_instance_entry(ZMInstanceProc proc, SarvekInstance *inst) {
    return proc(inst, inst->inputPool, inst->inputContentType.c_str(), inst->outputPool, &inst->outputContentType);
}

// Answers a complete instance: its module's SendResponse, then shutdown and free.
int16_t answer_instance(SarvekEnvironment *env, SarvekInstance *inst) {
    // Once a response has been attempted, both outcomes end with the instance freed, so callers
    // must not touch the pointer afterwards. Only the early return for a module that is absent or
    // has no SendResponse leaves the instance in the environment's list.
    SarvekModule *m = module_of(env, inst->module);
    if (!m || !m->SendResponse) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocIdle, TB_MSG_UNIMPLEMENTED);
        return -1;
    }
    // A failed response still shuts down and frees the instance, with the failure status as the
    // shutdown reason. Otherwise it would stay marked complete and a later pass could try to
    // answer it again.
    if (int16_t r = m->SendResponse(env, inst); r != 0) {
        ZUNeedIdle();
        ZM_REPORT(TB_ERRKIND_CALL, r, kLocIdle, TB_MSG_CALL_FAILED);
        ZMShutdownInstance(inst, r);
        ZMFreeInstanceRecord(env, &inst);
        return r;
    }
    // The instance's errors are cleared only after SendResponse has run, so the module can still
    // read them while it builds the answer.
    ZEClearErrorBySystem(inst->errorSystem);
    ZMShutdownInstance(inst, 0);
    ZMFreeInstanceRecord(env, &inst);
    return 0;
}

// Runs an entry point of an instance between activation and deactivation; a non-zero
// result or an error held marks it complete. Activation failures are handled as the idle
// pass does: registered, the instance shut down (and freed after a failed deactivation).
int16_t run_activated(SarvekEnvironment *env, SarvekInstance *inst, ZMInstanceProc proc) {
    // A non-zero result can mean that the instance has already been freed, as happens after a
    // failed deactivation. Callers must return on it without reading the instance again. After a
    // result of 0 the pointer is still valid and its complete flag may be examined.
    if (int16_t r = ZMActivateInstance(inst); r != 0) {
        ZM_REPORT(TB_ERRKIND_CALL, r, kLocIdle, TB_MSG_CALL_FAILED);
        ZMShutdownInstance(inst, r);
        return r;
    }
    if (proc) {
        const int16_t r = call_instance_entry(proc, inst);
        // Complete is another 0-for-yes flag. An entry point that returns 0 but leaves an error in
        // the instance's error system finishes the instance just like one that returns a failure.
        if (r != 0 || system_has_error(inst->errorSystem)) inst->complete = 0;
    }
    if (int16_t r = ZMDeactivateInstance(inst); r != 0) {
        ZUNeedIdle();
        ZM_REPORT(TB_ERRKIND_CALL, r, kLocIdle, TB_MSG_CALL_FAILED);
        ZMShutdownInstance(inst, r);
        ZMFreeInstanceRecord(env, &inst);
        return r;
    }
    // Running an entry point counts as activity: the instance's timeouts are measured from
    // referenceTime, so a trigger or a timeout call that leaves the instance incomplete gives it a
    // full new period.
    inst->referenceTime = ZMNow(env);
    return 0;
}

} // namespace

// The extra text goes through a "%s" format, so percent signs in an address or a path are taken
// literally and not read as conversions. The date passed on is the one on which this source file
// was compiled, whichever file the report names.
void register_error(const char *file, int32_t line, int32_t kind, int32_t cause, int32_t location, int32_t message,
                    const char *extra) {
    if (extra) ZERegisterErrorEx(nullptr, file, __DATE__, line, kind, cause, location, message, "%s", extra);
    else ZERegisterErrorEx(nullptr, file, __DATE__, line, kind, cause, location, message, nullptr);
}

// The library's test answers 0 when an error is held, hence the comparison with 0. The first
// function asks about the current thread, the second about one given error system, such as that of
// an instance.
bool thread_has_error() { return ZEIsError() == 0; }
bool system_has_error(int32_t system) { return ZEIsErrorBySystem(system) == 0; }

// Time is counted in whole seconds. A clock installed with ZMSetClock replaces the system clock
// for idle, instance and ping timing alike, so those can be driven without waiting. A null
// environment falls back to the system clock.
int64_t ZMNow(const SarvekEnvironment *env) {
    if (env && env->clock) return env->clock();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void ZMSetClock(SarvekEnvironment *env, ZMClock clock) {
    if (env) env->clock = std::move(clock);
}

int16_t ZMGetAppState(const SarvekEnvironment *env) { return env ? env->appState : int16_t(ZMAppNone); }
// Setting any state also clears idleEnd, so a stop requested through here is not taken for one
// caused by the idle timeout. Code that wants to mark an idle end must set idleEnd after the
// state, as ZMIdle does.
void ZMSetAppState(SarvekEnvironment *env, int16_t state) {
    if (!env) return;
    env->appState = state;
    env->idleEnd = false;
}

int ZMGetWakeDescriptor(const SarvekEnvironment *env) { return env ? env->wakeFd : -1; }
void ZMDrainWake(const SarvekEnvironment *env) {
    if (!env || env->wakeFd < 0) return;
    eventfd_t value = 0;
    // One read takes the whole counter of the eventfd: after three triggers it holds 3, and a
    // single read brings it back to 0. The descriptor is non-blocking, so draining with nothing
    // pending returns at once, and that result can be ignored.
    [[maybe_unused]] int r = eventfd_read(env->wakeFd, &value);
}

std::string ZMSpoolFolder() {
    const std::string runtime = tb::platform::runtime_dir();
    if (runtime.empty()) return "";
    const std::string zec = runtime + "/zec";
    const std::string spool = zec + "/spool";
    ::mkdir(runtime.c_str(), 0700);
    ::mkdir(zec.c_str(), 0700);
    ::mkdir(spool.c_str(), 0700);
    // The mkdir results are ignored because the folders normally exist already, and this check
    // decides instead. lstat does not follow a symbolic link, so a link in place of the spool
    // folder fails the directory test. The folder must belong to the effective user and give group
    // and others no rights: 0700 & 077 is 0 and passes, while 0755 & 077 is 055 and is refused. An
    // empty result means there is no usable folder.
    struct stat st {};
    if (::lstat(spool.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0)
        return "";
    return spool;
}

bool ZMMayDeleteInputFile(const std::string &path) {
    return platform::file_directly_in(ZMSpoolFolder(), path);
}

bool ZMDeleteInputFile(const std::string &path) {
    return platform::remove_file_directly_in(ZMSpoolFolder(), path);
}

namespace {
// Relaxed ordering is enough because the flag stands alone: no other data is published together
// with it.
std::atomic<bool> g_desktopAllowed{true};
} // namespace

bool ZMDesktopAllowed() { return g_desktopAllowed.load(std::memory_order_relaxed); }
void ZMSetDesktopAllowed(bool allowed) { g_desktopAllowed.store(allowed, std::memory_order_relaxed); }

// ---- environment and modules ----

SarvekEnvironment *ZMCreateInitRecord(int32_t argc, char **argv) {
    auto *env = new (std::nothrow) SarvekEnvironment;
    if (!env) {
        ZM_REPORT(TB_ERRKIND_NEW, errno, kLocCreateInitRecord, TB_MSG_OUT_OF_MEMORY);
        return nullptr;
    }
    if (argv && argc > 0 && argv[0]) env->programName = argv[0];
    env->argc = argc;
    // The environment keeps the argument vector by pointer, so argv must outlive it. The program
    // name is copied into a string of its own.
    env->argv = argv;
    // Non-blocking mode is what lets ZMDrainWake read without first knowing whether a trigger is
    // pending, and close-on-exec keeps the descriptor out of programs started from this process.
    env->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (env->wakeFd < 0) {
        ZM_REPORT(TB_ERRKIND_OS, errno, kLocCreateInitRecord, TB_MSG_OS_ERROR);
        delete env;
        return nullptr;
    }
    return env;
}

SarvekEnvironment *ZMGetInitRecord(SarvekInstance *inst) {
    if (!inst) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocGetInitRecord, TB_MSG_INVALID_PARAMETERS);
        return nullptr;
    }
    return inst->env;
}

int16_t ZMSetProgramName(SarvekEnvironment *env, const char *name, const char *version) {
    if (!env) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocSetProgramName, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    if (version) {
        env->programVersion = version;
        env->hasVersion = true;
        // The form library is given a pointer into the environment's own string and not the
        // caller's buffer, so the caller may release its version text after this call.
        ZFLSetGlobalData(kGlobalDataVersion, const_cast<char *>(env->programVersion.c_str()));
    }
    if (name) {
        env->programName = name;
        intptr_t previous = 0;
        // The global owns a separate heap copy of the name. The earlier copy is looked up and
        // freed first, since registering a new one would otherwise lose the last pointer to it.
        if (ZGLookUpGlobal(nullptr, kGlobalProgramName, &previous) == 0 && previous)
            cp_freeA(reinterpret_cast<char *>(previous));
        ZEClearError(0); // an absent global is not a failure here
        char *copy = dup(env->programName);
        if (!copy) {
            ZM_REPORT(TB_ERRKIND_NEW, errno, kLocSetProgramName, TB_MSG_OUT_OF_MEMORY);
            return -1;
        }
        if (int16_t r = ZGRegisterGlobal(nullptr, kGlobalProgramName, reinterpret_cast<intptr_t>(copy)); r != 0) {
            cp_freeA(copy);
            ZM_REPORT(TB_ERRKIND_CALL, r, kLocSetProgramName, TB_MSG_CALL_FAILED);
            return r;
        }
    }
    return 0;
}

int16_t ZMRegisterModule(SarvekEnvironment *env, int16_t defaultFlag, int16_t *index, const SarvekModule *slots) {
    if (!env || !slots || bad_flag(defaultFlag)) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocRegisterModule, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    // The slots are copied, so the caller's structure may be temporary. The module is listed
    // before InitCode runs, which means InitCode can already use its own index. If InitCode fails,
    // the entry is taken out again and neither the default module nor *index is changed.
    auto *m = new (std::nothrow) SarvekModule(*slots);
    if (!m) {
        ZM_REPORT(TB_ERRKIND_NEW, errno, kLocRegisterModule, TB_MSG_OUT_OF_MEMORY);
        return -1;
    }
    env->modules.push_back(m);
    const auto at = static_cast<int16_t>(env->modules.size() - 1);
    if (m->InitCode) {
        if (int16_t r = m->InitCode(env, at); r != 0) {
            ZM_REPORT(TB_ERRKIND_NEW, r, kLocRegisterModule, TB_MSG_CALL_FAILED);
            env->modules.pop_back();
            delete m;
            return r;
        }
    }
    if (defaultFlag == 0) env->defaultModule = at;
    if (index) *index = at;
    return 0;
}

int16_t ZMRetrieveModule(SarvekEnvironment *env, int16_t index, SarvekModule *slots) {
    SarvekModule *m = env ? module_of(env, index) : nullptr;
    if (!m || !slots) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocRetrieveModule, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    *slots = *m;
    return 0;
}

int16_t ZMDetermineOperatingEnvironment(SarvekEnvironment *env, int16_t *index) {
    if (!env || !index) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocDetermineOperatingEnvironment, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    int16_t best = 0;
    int16_t winner = -1;
    for (size_t i = 0; i < env->modules.size(); ++i) {
        const SarvekModule *m = env->modules[i];
        if (!m->OEDetection) continue;
        const int16_t vote = m->OEDetection(env);
        // The highest positive vote wins, and a tie goes to the module registered first because
        // only a strictly larger vote replaces the winner. Votes of 0, 3 and 3 select index 1. If
        // nobody votes above 0, *index is -1 and the function returns -1 without registering an
        // error itself.
        if (vote > 0 && vote > best) {
            best = vote;
            winner = static_cast<int16_t>(i);
        }
    }
    *index = winner;
    return winner < 0 ? -1 : 0;
}

// The macro returns -1 from the function that uses it, so it fits only functions with a numeric
// status. The do/while form makes it one statement, which keeps it usable under an if without
// braces.
#define ZM_REQUIRE(cond, location)                                             \
    do {                                                                       \
        if (!(cond)) {                                                         \
            ZM_REPORT(TB_ERRKIND_NEW, 0, (location), TB_MSG_INVALID_PARAMETERS); \
            return -1;                                                         \
        }                                                                      \
    } while (0)

int16_t ZMRegisterEventLoop(SarvekEnvironment *env, ZMEventLoopProc loop) {
    ZM_REQUIRE(env && loop, kLocRegisterEventLoop);
    env->eventLoop = loop;
    return 0;
}
int16_t ZMRegisterQuickError(SarvekEnvironment *env, ZMQuickErrorProc proc) {
    ZM_REQUIRE(env && proc, kLocRegisterQuickError);
    env->quickError = proc;
    return 0;
}
int16_t ZMSetBasicEntryPoint(SarvekEnvironment *env, ZMInstanceProc proc) {
    ZM_REQUIRE(env && proc, kLocSetBasicEntryPoint);
    env->basicEntry = proc;
    return 0;
}
int16_t ZMSetGlobalDisplayEntryPoint(SarvekEnvironment *env, ZMDisplayProc proc) {
    ZM_REQUIRE(env && proc, kLocSetGlobalDisplayEntryPoint);
    env->globalDisplayEntry = proc;
    return 0;
}
int16_t ZMSetIdleTimeoutEntryPoint(SarvekEnvironment *env, ZMIdleTimeoutProc proc) {
    ZM_REQUIRE(env, kLocSetIdleTimeoutEntryPoint);
    env->idleTimeoutEntry = proc;
    return 0;
}
int16_t ZMSetGlobalShutdownEntryPoint(SarvekEnvironment *env, ZMGlobalShutdownProc proc) {
    ZM_REQUIRE(env, kLocSetGlobalShutdownEntryPoint);
    env->globalShutdownEntry = proc;
    return 0;
}
int16_t ZMSetAppShutdownEntryPoint(SarvekEnvironment *env, ZMAppShutdownProc proc) {
    ZM_REQUIRE(env, kLocSetAppShutdownEntryPoint);
    env->appShutdownEntry = proc;
    return 0;
}
int16_t ZMSetRequestedShutdownEntryPoint(SarvekEnvironment *env, ZMRequestedShutdownProc proc) {
    ZM_REQUIRE(env, kLocSetRequestedShutdownEntryPoint);
    env->requestedShutdownEntry = proc;
    return 0;
}
int16_t ZMSetIdleTimeout(SarvekEnvironment *env, int64_t seconds) {
    ZM_REQUIRE(env && seconds >= 1, kLocSetIdleTimeout);
    env->idleTimeout = seconds;
    // Setting the timeout restarts the idle period; otherwise time that passed before this call
    // could make a short new timeout expire at once.
    env->lastActivity = ZMNow(env);
    return 0;
}
int16_t ZMSetGlobalInstanceTimeout(SarvekEnvironment *env, int64_t seconds) {
    ZM_REQUIRE(env && seconds >= 0, kLocSetGlobalInstanceTimeout);
    env->globalInstanceTimeout = seconds;
    return 0;
}
int16_t ZMSetModuleData(SarvekEnvironment *env, void *data) {
    ZM_REQUIRE(env, kLocSetModuleData);
    env->moduleData = data;
    return 0;
}
int16_t ZMGetModuleData(SarvekEnvironment *env, void **data) {
    ZM_REQUIRE(env && data, kLocGetModuleData);
    *data = env->moduleData;
    return 0;
}
int16_t ZMStartModuleShutdown(SarvekEnvironment *env) {
    ZM_REQUIRE(env, kLocStartModuleShutdown);
    // Only a starting or running program moves to stopping, so an aborted state is not overwritten
    // by a later shutdown request. Clearing idleEnd marks the stop as requested. ZMIdle sets it
    // again if this was called from its idle timeout entry point.
    if (env->appState == ZMAppStarting || env->appState == ZMAppRunning) env->appState = ZMAppStopping;
    env->idleEnd = false;
    ZUNeedIdle();
    return 0;
}

int16_t ZMSetApplicationInit(SarvekEnvironment *env, ZMIdleTimeoutProc init) {
    ZM_REQUIRE(env, kLocMain);
    env->appInit = init;
    return 0;
}

int16_t ZMRegisterTranslator(SarvekEnvironment *env, const char *mimeType, ZMTranslatorProc proc) {
    ZM_REQUIRE(env && mimeType && proc, kLocRegisterTranslator);
    // A second registration for the same type replaces the first. The lookup key is the exact
    // text, including its case.
    env->translators[mimeType] = proc;
    return 0;
}

int16_t ZMSendRequest(SarvekEnvironment *env, const char *address, int32_t requestId, const char *contentType,
                      const char *filePath, int16_t temporary, int16_t display, int16_t moduleIndex) {
    ZM_REQUIRE(env && address, kLocSendRequest);
    const std::string a = address;
    // An address has the form application:name/sub, with the scheme compared without regard to
    // case. "application:viewer/main/2" gives the application "viewer" and the sub-address
    // "main/2", since only the first slash splits. Without a slash the whole rest is the
    // application and the sub-address is empty.
    const size_t colon = a.find(':');
    if (colon == std::string::npos || cp_stricmpA(a.substr(0, colon).c_str(), "application") != 0) {
        ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocSendRequest, TB_MSG_CALL_FAILED, address);
        return -1;
    }
    const std::string rest = a.substr(colon + 1);
    const size_t slash = rest.find('/');
    const std::string app = slash == std::string::npos ? rest : rest.substr(0, slash);
    const std::string sub = slash == std::string::npos ? "" : rest.substr(slash + 1);
    // Here 0 selects the default module just as -1 does, unlike in ZMRetrieveModule, where 0 is
    // the first registered module.
    SarvekModule *m = module_of(env, moduleIndex == 0 ? int16_t(-1) : moduleIndex);
    if (!m || !m->SendRequest) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocSendRequest, TB_MSG_UNIMPLEMENTED);
        return -1;
    }
    if (int16_t r = m->SendRequest(env, app.c_str(), sub.c_str(), requestId, contentType, filePath, temporary, display);
        r != 0) {
        ZM_REPORT(TB_ERRKIND_CALL, r, kLocSendRequest, TB_MSG_CALL_FAILED);
        return -1;
    }
    return 0;
}

int16_t ZMDefaultHandleError(SarvekEnvironment *env) {
    if (!env) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocDefaultHandleError, TB_MSG_INVALID_PARAMETERS);
        ZEClearError(0);
        return -1;
    }
    int16_t index = -1;
    // The module is chosen by detection votes and not through defaultModule, so errors can be
    // shown even before a default exists. When no module can take the error, the quick error
    // procedure shows a fixed text and the thread's error is cleared here. When a module does
    // handle it, clearing is left to that module.
    if (int16_t r = ZMDetermineOperatingEnvironment(env, &index); r != 0) {
        if (env->quickError) env->quickError(env, kNoOEText);
        ZEClearError(0);
        return r;
    }
    SarvekModule *m = module_of(env, index);
    if (m && m->HandleError) {
        m->HandleError(env);
        return 0;
    }
    if (env->quickError) env->quickError(env, kNoHandlerText);
    ZEClearError(0);
    return -1;
}

int16_t ZMMain(SarvekEnvironment *env) {
    ZM_REQUIRE(env, kLocMain);
    // A default module and a quick error procedure must both be registered before this call. The
    // second is the last resort of ZMDefaultHandleError, so the program refuses to start without
    // it.
    if (env->defaultModule < 0) {
        env->appState = ZMAppAborted;
        ZM_REPORT(16, 0, kLocMain, TB_MSG_CALL_FAILED);
        return -1;
    }
    if (!env->quickError) {
        env->appState = ZMAppAborted;
        ZM_REPORT(16, 0, kLocMain, kMsgNoQuickError);
        return -1;
    }
    if (int16_t r = ZERegisterErrorHandler(0, kHandlerTakeRecord, nullptr, nullptr, kAllLevels, 0, 0, 0,
                                           &env->errorHandler);
        r != 0) {
        env->appState = ZMAppAborted;
        return r;
    }
    // This function goes no further than the starting state. Until something calls ZMSetAppState
    // with the running state, ZMIdle returns early and no instance is answered or timed out.
    env->appState = ZMAppStarting;
    int16_t r = env->appInit ? env->appInit(env) : 0;
    // Initialisation also fails when it returns 0 but leaves an error on the thread; the status
    // then becomes -1. The application shutdown entry point is not called in this case, whereas it
    // is called after the event loop whether the loop succeeded or not.
    if (r != 0 || thread_has_error()) {
        env->appState = ZMAppAborted;
        if (r == 0) r = -1;
        ZM_REPORT(TB_ERRKIND_CALL, r, kLocMain, TB_MSG_CALL_FAILED);
        ZMDefaultHandleError(env);
        return r;
    }
    env->lastActivity = ZMNow(env);
    if (env->eventLoop) {
        if (int16_t lr = env->eventLoop(env); lr != 0) {
            env->appState = ZMAppAborted;
            ZM_REPORT(TB_ERRKIND_CALL, lr, kLocMain, TB_MSG_CALL_FAILED);
            if (env->appShutdownEntry) env->appShutdownEntry(env, lr);
            ZMDefaultHandleError(env);
            return lr;
        }
    }
    if (env->appShutdownEntry) env->appShutdownEntry(env, 0);
    return 0;
}

int16_t ZMFreeInitRecord(SarvekEnvironment **envp) {
    if (!envp || !*envp) return 0;
    SarvekEnvironment *env = *envp;
    // Instances go before modules because freeing one may call its module's FreeInstanceRecord.
    // Taking the front entry each time works although removal reorders the list, since each
    // successful free makes the list shorter.
    while (!env->instances.empty()) {
        SarvekInstance *inst = env->instances.front();
        ZMShutdownInstance(inst, 0);
        if (ZMFreeInstanceRecord(env, &inst) != 0 || std::find(env->instances.begin(), env->instances.end(), inst) !=
                                                         env->instances.end()) {
            ZM_REPORT(TB_ERRKIND_CALL, -1, kLocFreeInitRecord, TB_MSG_CALL_FAILED);
            break;
        }
    }
    for (SarvekModule *m : env->modules) {
        if (m->ShutdownCode) {
            if (int16_t r = m->ShutdownCode(env); r != 0) {
                env->appState = ZMAppAborted;
                ZM_REPORT(TB_ERRKIND_CALL, r, kLocFreeInitRecord, TB_MSG_CALL_FAILED);
                ZMDefaultHandleError(env);
            }
        }
    }
    // Modules are deleted in a loop of their own, after all shutdown code has run. A failing
    // ShutdownCode leads to ZMDefaultHandleError, which walks the whole module list and would
    // otherwise meet deleted entries.
    for (SarvekModule *m : env->modules) delete m;
    env->modules.clear();
    if (env->wakeFd >= 0) ::close(env->wakeFd);
    delete env;
    *envp = nullptr;
    return 0;
}

// ---- instances ----

int16_t ZMCreateInstanceRecord(SarvekEnvironment *env, SarvekInstance **out, int16_t moduleIndex) {
    ZM_REQUIRE(env && out, kLocCreateInstanceRecord);
    // The default is resolved now and stored as a real index, so a later change of the default
    // module does not move existing instances to another module.
    const int16_t index = moduleIndex == -1 ? env->defaultModule : moduleIndex;
    if (!module_of(env, index)) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocCreateInstanceRecord, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    auto *inst = new (std::nothrow) SarvekInstance;
    if (!inst) {
        ZM_REPORT(TB_ERRKIND_NEW, errno, kLocCreateInstanceRecord, TB_MSG_OUT_OF_MEMORY);
        return -1;
    }
    inst->env = env;
    inst->module = index;
    if (int16_t r = ZECreateSystem(&inst->errorSystem); r != 0) {
        ZM_REPORT(TB_ERRKIND_CALL, r, kLocCreateInstanceRecord, TB_MSG_CALL_FAILED);
        delete inst;
        return r;
    }
    if (int16_t r = ZERegisterErrorHandlerBySystem(inst->errorSystem, kHandlerTakeRecord, nullptr, nullptr,
                                                   kAllLevels, 0, 0, 0, nullptr, &inst->errorHandler);
        r != 0) {
        ZM_REPORT(TB_ERRKIND_CALL, r, kLocCreateInstanceRecord, TB_MSG_CALL_FAILED);
        ZEDestroySystem(inst->errorSystem);
        delete inst;
        return r;
    }
    // The instance is listed only once its error system and handler exist. The failure paths above
    // can therefore simply delete it, and the idle pass does not meet a half-built record.
    env->instances.push_back(inst);
    *out = inst;
    return 0;
}

int16_t ZMFreeInstanceRecord(SarvekEnvironment *env, SarvekInstance **instp) {
    ZM_REQUIRE(env && instp, kLocFreeInstanceRecord);
    // The idle period is counted from the end of the last instance, so a long-running one does not
    // cause an idle stop as soon as it is freed.
    env->lastActivity = ZMNow(env);
    SarvekInstance *inst = *instp;
    if (!inst) return 0;
    *instp = nullptr;
    remove_from(env->instances, inst);
    {
        // Other threads may queue triggers, so this list needs its lock. Dropping every queued
        // entry before the delete keeps the idle pass from picking up a pointer to freed memory.
        std::lock_guard<std::mutex> lock(env->triggeredLock);
        remove_from(env->triggered, inst);
    }
    int16_t status = 0;
    if (inst->moduleData) {
        SarvekModule *m = module_of(env, inst->module);
        // A module that leaves module data without a way to free it is reported; the
        // instance is freed all the same, so that nothing leaks.
        if (m && m->FreeInstanceRecord) m->FreeInstanceRecord(inst);
        else {
            ZM_REPORT(TB_ERRKIND_NEW, 0, kLocFreeInstanceRecord, TB_MSG_UNIMPLEMENTED);
            status = -1;
        }
        inst->moduleData = nullptr;
    }
    close_pool(&inst->inputPool);
    close_pool(&inst->outputPool);
    if (!inst->outputFilePath.empty()) ::unlink(inst->outputFilePath.c_str());
    // For this flag -1 means delete. Even then the file goes only through ZMDeleteInputFile, which
    // limits removal to files directly in the spool folder, whereas the output file above is
    // unlinked wherever it lies.
    if (inst->deleteInputFile == -1) ZMDeleteInputFile(inst->inputFilePath);
    cp_freeA(inst->outputContentType);
    if (inst->launchInfoForm) ZFLDestroy(inst->launchInfoForm);
    ZEDestroySystem(inst->errorSystem);
    delete inst;
    return status;
}

int16_t ZMActivateInstance(SarvekInstance *inst) {
    ZM_REQUIRE(inst, kLocActivateInstance);
    uint32_t tid = 0;
    if (int16_t r = ZUGetCurrentThreadID(&tid); r != 0) {
        ZM_REPORT(TB_ERRKIND_CALL, r, kLocActivateInstance, TB_MSG_CALL_FAILED);
        return r;
    }
    // While attached, errors registered by this thread are collected in the instance's own system,
    // which is how run_activated can tell whether its entry point failed. Each activation needs a
    // matching ZMDeactivateInstance on the same thread, because that call looks up the current
    // thread id again.
    if (int16_t r = ZEAttachThreadToSystem(inst->errorSystem, tid); r != 0) {
        ZM_REPORT(TB_ERRKIND_CALL, r, kLocActivateInstance, TB_MSG_CALL_FAILED);
        return r;
    }
    return 0;
}

int16_t ZMDeactivateInstance(SarvekInstance *inst) {
    ZM_REQUIRE(inst, kLocDeactivateInstance);
    uint32_t tid = 0;
    if (int16_t r = ZUGetCurrentThreadID(&tid); r != 0) {
        ZM_REPORT(TB_ERRKIND_CALL, r, kLocDeactivateInstance, TB_MSG_CALL_FAILED);
        return r;
    }
    if (int16_t r = ZEDetachThreadFromSystem(inst->errorSystem, tid); r != 0) {
        ZM_REPORT(TB_ERRKIND_CALL, r, kLocDeactivateInstance, TB_MSG_CALL_FAILED);
        return r;
    }
    return 0;
}

int16_t ZMAttachInstanceToCurrentThread(SarvekEnvironment *env, SarvekInstance *inst) {
    ZM_REQUIRE(env && inst, kLocAttachInstance);
    return ZMActivateInstance(inst);
}

int16_t ZMDetachInstanceFromCurrentThread(SarvekEnvironment *env, SarvekInstance *inst) {
    ZM_REQUIRE(env && inst, kLocAttachInstance);
    return ZMDeactivateInstance(inst);
}

int16_t ZMTriggerInstance(SarvekInstance *inst) {
    ZM_REQUIRE(inst, kLocTriggerInstance);
    SarvekEnvironment *env = inst->env;
    if (!env) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocTriggerInstance, TB_MSG_CALL_FAILED);
        return -1;
    }
    {
        // The entry is queued before the wake descriptor is written, so a loop woken by it finds
        // the instance in the list. The lock covers only the list and is released before the idle
        // request and the write.
        std::lock_guard<std::mutex> lock(env->triggeredLock);
        env->triggered.push_back(inst);
    }
    ZUNeedIdle();
    if (env->wakeFd >= 0) eventfd_write(env->wakeFd, 1);
    return 0;
}

int16_t ZMSetInstanceComplete(SarvekInstance *inst, int16_t flag) {
    ZM_REQUIRE(inst && !bad_flag(flag), kLocSetInstanceComplete);
    inst->complete = flag;
    return 0;
}
int16_t ZMSetTriggerEntryPoint(SarvekInstance *inst, ZMInstanceProc proc) {
    ZM_REQUIRE(inst && proc, kLocSetTriggerEntryPoint);
    inst->trigger = proc;
    return 0;
}
int16_t ZMSetInstanceTimeoutEntryPoint(SarvekInstance *inst, ZMInstanceProc proc) {
    ZM_REQUIRE(inst, kLocSetInstanceTimeoutEntryPoint);
    inst->instanceTimeoutEntry = proc;
    return 0;
}
int16_t ZMSetInstanceTimeout(SarvekInstance *inst, int64_t seconds) {
    ZM_REQUIRE(inst && seconds >= 0, kLocSetInstanceTimeout);
    inst->instanceTimeout = seconds;
    // A timeout of 0 switches the instance's own timeout off. Setting one also restarts the
    // measurement, so the full period lies ahead.
    inst->referenceTime = ZMNow(inst->env);
    return 0;
}
int16_t ZMSetInstancePolled(SarvekInstance *inst, int16_t flag) {
    ZM_REQUIRE(inst && !bad_flag(flag), kLocSetInstancePolled);
    inst->polled = flag;
    return 0;
}
int16_t ZMSetInstanceData(SarvekInstance *inst, void *data) {
    ZM_REQUIRE(inst, kLocSetInstanceData);
    inst->instanceData = data;
    return 0;
}
int16_t ZMGetInstanceData(SarvekInstance *inst, void **data) {
    ZM_REQUIRE(inst && data, kLocGetInstanceData);
    *data = inst->instanceData;
    return 0;
}
int16_t ZMGetRequestSelector(SarvekInstance *inst, char **selector) {
    ZM_REQUIRE(inst, kLocGetRequestSelector);
    return hand_out(inst->requestSelector, selector, kLocGetRequestSelector);
}
int16_t ZMGetInputFilePath(SarvekInstance *inst, char **path) {
    ZM_REQUIRE(inst, kLocGetInputFilePath);
    return hand_out(inst->inputFilePath, path, kLocGetInputFilePath);
}
int16_t ZMGetInstanceLaunchInfo(SarvekInstance *inst, char **action) {
    ZM_REQUIRE(inst, kLocLaunchInfo);
    return hand_out(inst->launchAction, action, kLocLaunchInfo);
}
int16_t ZMGetInstanceLaunchData(SarvekInstance *inst, char **data) {
    ZM_REQUIRE(inst, kLocLaunchInfo);
    return hand_out(inst->launchData, data, kLocLaunchInfo);
}
int16_t ZMSetInstanceLaunchData(SarvekInstance *inst, const char *data) {
    ZM_REQUIRE(inst, kLocLaunchInfo);
    inst->launchData = data ? data : "";
    return 0;
}
int16_t ZMGetInstanceLaunchFlag(SarvekInstance *inst, int16_t *flag) {
    ZM_REQUIRE(inst && flag, kLocLaunchInfo);
    *flag = inst->launchFlag;
    return 0;
}
int16_t ZMGetCallerProcessID(SarvekInstance *inst, int32_t *pid) {
    ZM_REQUIRE(inst && pid, kLocGetCallerProcessID);
    *pid = inst->callerProcessId;
    return 0;
}

int16_t ZMGetCallerPath(SarvekInstance *inst, char **path) {
    ZM_REQUIRE(inst && path && inst->env, kLocGetCallerPath);
    SarvekModule *m = module_of(inst->env, inst->module);
    if (!m || !m->GetCallerPath) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocGetCallerPath, TB_MSG_UNIMPLEMENTED);
        return -1;
    }
    return m->GetCallerPath(inst, path);
}

int16_t ZMSendResponse(SarvekEnvironment *env, SarvekInstance *inst) {
    ZM_REQUIRE(env && inst, kLocSendResponse);
    SarvekModule *m = module_of(env, inst->module);
    if (!m || !m->SendResponse) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocSendResponse, TB_MSG_UNIMPLEMENTED);
        return -1;
    }
    // This only sends. Unlike answer_instance it neither shuts the instance down nor frees it, and
    // both remain with the caller.
    if (int16_t r = m->SendResponse(env, inst); r != 0) {
        ZM_REPORT(TB_ERRKIND_CALL, r, kLocSendResponse, TB_MSG_CALL_FAILED);
        return r;
    }
    return 0;
}

int16_t ZMShutdownInstance(SarvekInstance *inst, int16_t reason) {
    ZM_REQUIRE(inst && inst->env, kLocShutdownInstance);
    SarvekEnvironment *env = inst->env;
    // A normal end during program shutdown is reported to the entry point as stopping, so it can
    // tell the two apart. A failure reason is passed on unchanged.
    if (reason == 0 && env->appState == ZMAppStopping) reason = ZMAppStopping;
    // The function attaches the thread by itself, so callers deactivate the instance first. It
    // does not free the record. A failing entry point does not skip the deactivation below, and
    // its status takes precedence over a deactivation failure.
    if (int16_t r = ZMActivateInstance(inst); r != 0) return r;
    int16_t status = 0;
    if (env->globalShutdownEntry) {
        if (int16_t r = env->globalShutdownEntry(inst, reason); r != 0) {
            ZM_REPORT(TB_ERRKIND_CALL, r, kLocShutdownInstance, TB_MSG_CALL_FAILED);
            status = r;
        }
    }
    if (int16_t r = ZMDeactivateInstance(inst); r != 0 && status == 0) status = r;
    return status;
}

int16_t ZMCallEntryPointToStart(SarvekEnvironment *env, SarvekInstance *inst) {
    ZM_REQUIRE(env && inst, kLocCallEntryPointToStart);
    if (int16_t r = ZMActivateInstance(inst); r != 0) return r;
    if (env->basicEntry) {
        const int16_t r = call_instance_entry(env->basicEntry, inst);
        if (r != 0 || system_has_error(inst->errorSystem)) inst->complete = 0;
    }
    if (int16_t r = ZMDeactivateInstance(inst); r != 0) {
        ZMShutdownInstance(inst, r);
        return r;
    }
    // An instance that finishes in its first call is answered right here; any other stays listed
    // for the idle pass. The record is not freed on any path of this function, so the caller still
    // has a valid pointer afterwards.
    if (inst->complete == 0) {
        SarvekModule *m = module_of(env, inst->module);
        if (m && m->SendResponse) {
            if (int16_t r = m->SendResponse(env, inst); r != 0) {
                ZM_REPORT(TB_ERRKIND_CALL, r, kLocCallEntryPointToStart, TB_MSG_CALL_FAILED);
                ZMShutdownInstance(inst, r);
                return r;
            }
        }
        // The shutdown reason is read from the error system, so the errors may be cleared only
        // after this line.
        ZMShutdownInstance(inst, system_has_error(inst->errorSystem) ? int16_t(-1) : int16_t(0));
        ZEClearErrorBySystem(inst->errorSystem);
    }
    return 0;
}

// ---- the idle pass ----

int16_t ZMIdle(SarvekEnvironment *env) {
    ZM_REQUIRE(env, kLocIdle);
    ZUIdle();
    if (env->appState != ZMAppRunning) return 0;

    // Polled instances.
    std::vector<SarvekInstance *> done;
    for (SarvekInstance *inst : env->instances) {
        if (inst->polled != 0) continue;
        if (system_has_error(inst->errorSystem)) inst->complete = 0;
        // Finished instances are gathered first and answered in a second loop, because answering
        // one frees it and reorders env->instances, which would break the iteration. If one answer
        // fails, the others keep their complete flag and are found again in the next pass.
        if (inst->complete == 0) done.push_back(inst);
    }
    for (SarvekInstance *inst : done)
        if (int16_t r = answer_instance(env, inst); r != 0) return r;

    const int64_t now = ZMNow(env);
    if (env->instances.empty()) {
        // The comparison is strict: with a timeout of 60 and the last activity at 1000, the limit
        // is 1060 and the pass at 1061 is the first to act. Without an entry point the program
        // stops itself.
        if (env->idleTimeout + env->lastActivity < now) {
            if (!env->idleTimeoutEntry) {
                env->appState = ZMAppStopping;
                env->idleEnd = true;
                ZUNeedIdle();
                return 0;
            }
            if (int16_t r = env->idleTimeoutEntry(env); r != 0) {
                ZM_REPORT(TB_ERRKIND_NEW, r, kLocIdle, TB_MSG_CALL_FAILED);
                return r;
            }
            // The entry point may have stopped the program (the URL module's does once no
            // transfer runs): that is the idle end too.
            if (env->appState == ZMAppStopping) env->idleEnd = true;
            // If the entry point lets the program go on, it is asked again only after another full
            // idle period and not on every pass.
            env->lastActivity = ZMNow(env);
            ZUNeedIdle();
        }
        return 0;
    }

    // One triggered instance per pass, the last one first.
    SarvekInstance *triggered = nullptr;
    {
        std::lock_guard<std::mutex> lock(env->triggeredLock);
        if (!env->triggered.empty()) {
            triggered = env->triggered.back();
            env->triggered.pop_back();
        }
    }
    if (triggered) {
        SarvekInstance *inst = triggered;
        // The pointer is only compared here, not followed, so an entry whose instance is no longer
        // listed is dropped without reading its memory.
        const bool alive = std::find(env->instances.begin(), env->instances.end(), inst) != env->instances.end();
        if (alive) {
            if (int16_t r = run_activated(env, inst, inst->trigger); r != 0) return r;
            if (inst->complete == 0) {
                if (int16_t r = answer_instance(env, inst); r != 0) return r;
            }
        }
    }

    // Timeouts and pings, in list order.
    for (size_t i = 0; i < env->instances.size(); ++i) {
        SarvekInstance *inst = env->instances[i];
        // A global limit of 0 means none. With a reference time of 100 and a limit of 30, an
        // instance expires at 131. The global limit ends it outright, without calling its own
        // timeout entry point.
        const bool globalExpired =
            env->globalInstanceTimeout > 0 && inst->referenceTime + env->globalInstanceTimeout < now;
        const bool ownExpired = inst->instanceTimeout > 0 && inst->referenceTime + inst->instanceTimeout < now;
        bool timedOut = false;
        if (globalExpired) {
            inst->complete = 0;
            timedOut = true;
        } else if (ownExpired) {
            // An instance's own timeout is negotiable: its entry point may leave it incomplete,
            // and run_activated has then already restarted the period. Without an entry point it
            // simply completes.
            if (!inst->instanceTimeoutEntry) {
                inst->complete = 0;
            } else if (int16_t r = run_activated(env, inst, inst->instanceTimeoutEntry); r != 0) {
                return r;
            }
            timedOut = inst->complete == 0;
        }
        // Answering removes the instance and moves the last one into its place, so the loop ends
        // here. Further expired instances wait for the next passes, one for each.
        if (timedOut) return answer_instance(env, inst);
        // A ping time of 0 means the instance gets no pings. After a ping the time is set to now
        // whatever SendPing returned, so a failing ping is repeated after the interval and not on
        // every pass.
        if (inst->pingTime != 0 && inst->pingTime + env->pingInterval < now) {
            SarvekModule *m = module_of(env, inst->module);
            if (!m || !m->SendPing) {
                ZM_REPORT(TB_ERRKIND_NEW, 0, kLocIdle, TB_MSG_UNIMPLEMENTED);
                return -1;
            }
            m->SendPing(inst);
            inst->pingTime = now;
            if (thread_has_error() && m->HandleError) m->HandleError(env);
        }
    }
    return 0;
}

} // namespace tb::urlagent
