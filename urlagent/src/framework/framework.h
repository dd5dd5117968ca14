// The URL agent's module framework: one environment per process, the table of operating
// environment modules (15 entry points each), one instance per request being served,
// the application state, the idle pass (triggers, timeouts, pings, answers) and the
// reporting of errors.
//
// Every operation returns a 16-bit status (0 success) and registers an error record with
// its own location id on failure. Flags hold 0 or -1. Strings handed out by getters are
// new copies the caller frees with cp_freeA; strings given to setters are copied.
//
// Threads: everything runs on the main thread except ZMAttachInstanceToCurrentThread,
// ZMDetachInstanceFromCurrentThread, ZMSetInstanceComplete and ZMTriggerInstance, which
// worker threads may call for an instance they serve. The triggered list is guarded by a
// mutex and a trigger wakes the main loop through the environment's wake-up descriptor.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tamberly/vqs_object.h"
#include "tamberly/zec_event.h"

namespace tb::urlagent {

struct SarvekEnvironment;
struct SarvekInstance;

// Application states.
enum : int16_t {
    ZMAppNone = 0,
    ZMAppStarting = 23066,
    ZMAppRunning = 23067,
    ZMAppFinished = 23068,
    ZMAppStopping = 23069,
    ZMAppAborted = 23070
};

// Location ids of the framework's operations (their names' ids in the viewer bundle).
enum : int32_t {
    kLocIdle = 23000,
    kLocSetBasicEntryPoint = 23003,
    kLocSetInstancePolled = 23003,
    kLocGetCallerProcessID = 23003,
    kLocSetProgramName = 23004,
    kLocFreeInitRecord = 23005,
    kLocGetRequestSelector = 23012,
    kLocSetIdleTimeoutEntryPoint = 23013,
    kLocSetIdleTimeout = 23014,
    kLocGetModuleData = 23015,
    kLocSetModuleData = 23016,
    kLocGetCallerPath = 23019,
    kLocSetRequestedShutdownEntryPoint = 23025,
    kLocGetInitRecord = 23026,
    kLocSendRequest = 23030,
    kLocStartModuleShutdown = 23034,
    kLocCreateInstanceRecord = 23039,
    kLocActivateInstance = 23040,
    kLocDeactivateInstance = 23041,
    kLocFreeInstanceRecord = 23042,
    kLocSetInstanceData = 23043,
    kLocGetInstanceData = 23044,
    kLocTriggerInstance = 23046,
    kLocSetInstanceComplete = 23047,
    kLocSetInstanceTimeoutEntryPoint = 23048,
    kLocSetInstanceTimeout = 23049,
    kLocSetGlobalInstanceTimeout = 23052,
    kLocSetGlobalDisplayEntryPoint = 23054,
    kLocGetInputFilePath = 23055,
    kLocSetTriggerEntryPoint = 23056,
    kLocSetGlobalShutdownEntryPoint = 23058,
    kLocShutdownInstance = 23059,
    kLocSetAppShutdownEntryPoint = 23060,
    kLocCreateInitRecord = 23073,
    kLocRegisterModule = 23074,
    kLocRetrieveModule = 23075,
    kLocCallEntryPointToStart = 23080,
    kLocSendResponse = 23082,
    kLocDefaultHandleError = 23084,
    kLocRegisterEventLoop = 23085,
    kLocDetermineOperatingEnvironment = 23089,
    kLocRegisterQuickError = 23093,
    kLocRegisterTranslator = 23099,
    kLocAttachInstance = 23110,
    kLocLaunchInfo = 23112,
    kLocMain = 99
};

// Message 23092: no quick-error function.
inline constexpr int32_t kMsgNoQuickError = 23092;

// Entry points of the environment and the instance.
using ZMInstanceProc = int16_t (*)(SarvekInstance *inst, VQSObject inPool, const char *inType, VQSObject outPool,
                                   char **outType);
using ZMDisplayProc = int16_t (*)(SarvekInstance *inst, VQSObject inPool, const char *inType, intptr_t, intptr_t);
using ZMIdleTimeoutProc = int16_t (*)(SarvekEnvironment *env);
using ZMGlobalShutdownProc = int16_t (*)(SarvekInstance *inst, int16_t reason);
using ZMAppShutdownProc = int16_t (*)(SarvekEnvironment *env, int16_t result);
using ZMRequestedShutdownProc = int16_t (*)(SarvekInstance *inst);
using ZMEventLoopProc = int16_t (*)(SarvekEnvironment *env);
using ZMQuickErrorProc = int16_t (*)(SarvekEnvironment *env, const char *text);
// A translator: the data of the input pool, of the content type, made into a new form
// for the caller.
using ZMTranslatorProc = int16_t (*)(SarvekEnvironment *env, VQSObject inPool, const char *contentType,
                                     VQSObject *form);

// The 15 entry points of an operating-environment module, in slot order.
struct SarvekModule {
    int16_t (*InitCode)(SarvekEnvironment *env, int16_t index) = nullptr;                  // 0
    int16_t (*ShutdownCode)(SarvekEnvironment *env) = nullptr;                             // 1
    int16_t (*SetUpTempSpace)(SarvekEnvironment *env, SarvekInstance *inst) = nullptr;     // 2
    int16_t (*HandleError)(SarvekEnvironment *env) = nullptr;                              // 3
    int16_t (*CreateInstance)(SarvekEnvironment *env, SarvekInstance **inst) = nullptr;    // 4
    int16_t (*GetCallerPath)(SarvekInstance *inst, char **path) = nullptr;                 // 5
    int16_t (*FreeInstanceRecord)(SarvekInstance *inst) = nullptr;                         // 6
    int16_t (*SendResponse)(SarvekEnvironment *env, SarvekInstance *inst) = nullptr;       // 7
    int16_t (*SendPing)(SarvekInstance *inst) = nullptr;                                   // 8
    int16_t (*SendRequest)(SarvekEnvironment *env, const char *application, const char *subAddress,
                           int32_t requestId, const char *contentType, const char *filePath, int16_t temporary,
                           int16_t display) = nullptr;                                     // 9
    int16_t (*GetCallerURL)(SarvekInstance *inst, char **url) = nullptr;                   // 10
    int16_t (*URLToSelf)(SarvekInstance *inst, char **url) = nullptr;                      // 11
    int16_t (*OEDetection)(SarvekEnvironment *env) = nullptr;                              // 12 (a vote)
    int16_t (*LaunchInfo)(SarvekInstance *inst) = nullptr;                                 // 13
    int16_t (*HandleEvent)(SarvekEnvironment *env, ZECEventRecord *event) = nullptr;       // 14
};

// Seconds since the epoch; tests install their own.
using ZMClock = std::function<int64_t()>;

struct SarvekEnvironment {
    std::string programName;
    std::string programVersion; // empty: none
    bool hasVersion = false;
    char **argv = nullptr; // not copied
    int32_t argc = 0;
    int16_t defaultModule = -1;
    std::vector<SarvekModule *> modules;
    ZMIdleTimeoutProc appInit = nullptr; // the application's set-up, run by ZMMain
    ZMEventLoopProc eventLoop = nullptr;
    ZMQuickErrorProc quickError = nullptr;
    ZMInstanceProc basicEntry = nullptr;
    ZMIdleTimeoutProc idleTimeoutEntry = nullptr;
    ZMDisplayProc globalDisplayEntry = nullptr;
    ZMGlobalShutdownProc globalShutdownEntry = nullptr;
    ZMAppShutdownProc appShutdownEntry = nullptr;
    ZMRequestedShutdownProc requestedShutdownEntry = nullptr;
    int64_t idleTimeout = 15;
    int64_t lastActivity = 0;
    int64_t globalInstanceTimeout = 45;
    std::mutex triggeredLock; // guards `triggered`
    std::vector<SarvekInstance *> triggered;
    std::vector<SarvekInstance *> instances;
    intptr_t errorHandler = 0;
    int64_t pingInterval = 240;
    void *moduleData = nullptr;
    std::map<std::string, ZMTranslatorProc> translators;
    ZMClock clock;      // empty: the system clock
    int wakeFd = -1;    // eventfd signalled by ZMTriggerInstance
    int16_t appState = ZMAppNone;
    // The idle pass stopped the program (its idle time passed with no instance alive): a
    // request that reached the program before it stopped taking new ones withdraws that
    // end. Any other way of stopping clears it.
    bool idleEnd = false;
};

struct SarvekInstance {
    SarvekEnvironment *env = nullptr;
    int32_t errorSystem = 0;
    intptr_t errorHandler = 0;
    int16_t module = 0;
    int16_t complete = 0;
    ZMInstanceProc trigger = nullptr;
    ZMInstanceProc instanceTimeoutEntry = nullptr;
    int64_t instanceTimeout = 0;
    int64_t referenceTime = 0;
    int64_t pingTime = 0;
    int32_t callerProcessId = 0;
    std::string callerConfigFile;
    std::string inputFilePath;
    int16_t deleteInputFile = 0;
    VQSObject inputPool = nullptr;
    std::string inputContentType;
    std::string outputFilePath;
    VQSObject outputPool = nullptr;
    char *outputContentType = nullptr; // owned (cp_strdupA); entry points may replace it
    std::string requestSelector;
    void *moduleData = nullptr;
    void *instanceData = nullptr;
    int16_t polled = -1;
    std::string launchAction;
    std::string launchData;
    int16_t launchFlag = 0;
    intptr_t callerWindow = 0;
    VQSObject launchInfoForm = nullptr; // built by the module's LaunchInfo; destroyed with the instance
};

// Environment and modules.
SarvekEnvironment *ZMCreateInitRecord(int32_t argc, char **argv);
int16_t ZMFreeInitRecord(SarvekEnvironment **env);
SarvekEnvironment *ZMGetInitRecord(SarvekInstance *inst);
int16_t ZMSetProgramName(SarvekEnvironment *env, const char *name, const char *version);
int16_t ZMRegisterModule(SarvekEnvironment *env, int16_t defaultFlag, int16_t *index, const SarvekModule *slots);
int16_t ZMRetrieveModule(SarvekEnvironment *env, int16_t index, SarvekModule *slots);
int16_t ZMDetermineOperatingEnvironment(SarvekEnvironment *env, int16_t *index);
int16_t ZMRegisterEventLoop(SarvekEnvironment *env, ZMEventLoopProc loop);
int16_t ZMRegisterQuickError(SarvekEnvironment *env, ZMQuickErrorProc proc);
int16_t ZMSetBasicEntryPoint(SarvekEnvironment *env, ZMInstanceProc proc);
int16_t ZMSetGlobalDisplayEntryPoint(SarvekEnvironment *env, ZMDisplayProc proc);
int16_t ZMSetIdleTimeoutEntryPoint(SarvekEnvironment *env, ZMIdleTimeoutProc proc);
int16_t ZMSetGlobalShutdownEntryPoint(SarvekEnvironment *env, ZMGlobalShutdownProc proc);
int16_t ZMSetAppShutdownEntryPoint(SarvekEnvironment *env, ZMAppShutdownProc proc);
int16_t ZMSetRequestedShutdownEntryPoint(SarvekEnvironment *env, ZMRequestedShutdownProc proc);
int16_t ZMSetIdleTimeout(SarvekEnvironment *env, int64_t seconds);
int16_t ZMSetGlobalInstanceTimeout(SarvekEnvironment *env, int64_t seconds);
int16_t ZMSetModuleData(SarvekEnvironment *env, void *data);
int16_t ZMGetModuleData(SarvekEnvironment *env, void **data);
int16_t ZMStartModuleShutdown(SarvekEnvironment *env);
int16_t ZMSendRequest(SarvekEnvironment *env, const char *address, int32_t requestId, const char *contentType,
                      const char *filePath, int16_t temporary, int16_t display, int16_t moduleIndex);
int16_t ZMMain(SarvekEnvironment *env);
// The application's set-up that ZMMain runs (the URL module's ZMInit in the program).
int16_t ZMSetApplicationInit(SarvekEnvironment *env, ZMIdleTimeoutProc init);
int16_t ZMDefaultHandleError(SarvekEnvironment *env);
int16_t ZMRegisterTranslator(SarvekEnvironment *env, const char *mimeType, ZMTranslatorProc proc);
int16_t ZMIdle(SarvekEnvironment *env);

// The clock of the environment (the system clock unless a test installed one).
int64_t ZMNow(const SarvekEnvironment *env);
void ZMSetClock(SarvekEnvironment *env, ZMClock clock);
int16_t ZMGetAppState(const SarvekEnvironment *env);
void ZMSetAppState(SarvekEnvironment *env, int16_t state);
// The descriptor a loop waits on besides its own: readable after a trigger. Reading it
// (ZMDrainWake) resets it.
int ZMGetWakeDescriptor(const SarvekEnvironment *env);
void ZMDrainWake(const SarvekEnvironment *env);

// Instances.
int16_t ZMCreateInstanceRecord(SarvekEnvironment *env, SarvekInstance **inst, int16_t moduleIndex);
int16_t ZMFreeInstanceRecord(SarvekEnvironment *env, SarvekInstance **inst);
int16_t ZMActivateInstance(SarvekInstance *inst);
int16_t ZMDeactivateInstance(SarvekInstance *inst);
int16_t ZMAttachInstanceToCurrentThread(SarvekEnvironment *env, SarvekInstance *inst);
int16_t ZMDetachInstanceFromCurrentThread(SarvekEnvironment *env, SarvekInstance *inst);
int16_t ZMTriggerInstance(SarvekInstance *inst);
int16_t ZMSetInstanceComplete(SarvekInstance *inst, int16_t flag);
int16_t ZMSetTriggerEntryPoint(SarvekInstance *inst, ZMInstanceProc proc);
int16_t ZMSetInstanceTimeoutEntryPoint(SarvekInstance *inst, ZMInstanceProc proc);
int16_t ZMSetInstanceTimeout(SarvekInstance *inst, int64_t seconds);
int16_t ZMSetInstancePolled(SarvekInstance *inst, int16_t flag);
int16_t ZMSetInstanceData(SarvekInstance *inst, void *data);
int16_t ZMGetInstanceData(SarvekInstance *inst, void **data);
int16_t ZMGetRequestSelector(SarvekInstance *inst, char **selector);
int16_t ZMGetInputFilePath(SarvekInstance *inst, char **path);
int16_t ZMGetInstanceLaunchInfo(SarvekInstance *inst, char **action);
int16_t ZMGetInstanceLaunchData(SarvekInstance *inst, char **data);
int16_t ZMSetInstanceLaunchData(SarvekInstance *inst, const char *data);
int16_t ZMGetInstanceLaunchFlag(SarvekInstance *inst, int16_t *flag);
int16_t ZMGetCallerProcessID(SarvekInstance *inst, int32_t *pid);
int16_t ZMGetCallerPath(SarvekInstance *inst, char **path);
int16_t ZMSendResponse(SarvekEnvironment *env, SarvekInstance *inst);
int16_t ZMShutdownInstance(SarvekInstance *inst, int16_t reason);
int16_t ZMCallEntryPointToStart(SarvekEnvironment *env, SarvekInstance *inst);

// Whether a file may be deleted by the agent on a request's behalf: only regular files
// directly inside the event channel's spool folder (where senders put what the receiver
// may delete), judged on the name given (a link elsewhere into the spool is not one).
bool ZMMayDeleteInputFile(const std::string &path);
// Deletes such a file by the name that was checked; false when it is none.
bool ZMDeleteInputFile(const std::string &path);
// The event channel's spool folder (created 0700 when missing); empty when unavailable.
std::string ZMSpoolFolder();

// Whether this run may hand anything to the user's desktop: start the viewer, a browser,
// `xdg-open` or the user's mail program, send to a program of the event channel, or show
// a window. The program forbids it when a web server runs it (CGI or Windows CGI), before
// the request is read; every opener asks here first. Process-wide; allowed until set.
bool ZMDesktopAllowed();
void ZMSetDesktopAllowed(bool allowed);
// Whether a web server runs this program (CGI or Windows CGI): the one condition under
// which the desktop is not allowed. Such a run returns every answer to its server and
// asks the desktop user nothing.
inline bool ZMRunForWebServer() { return !ZMDesktopAllowed(); }
// The text of the error an opener registers when the desktop is not allowed.
inline constexpr const char *kNoDesktopText = "a program run by a web server hands nothing to a desktop";

} // namespace tb::urlagent
