// The event-channel module: the default operating environment. Requests that other
// programs send over the external event channel become instances; results, pings and
// error forms go back as events; the viewer is started with a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/framework.h"

namespace tb::urlagent {

inline constexpr const char *kTypeForm = "application/vnd.xfdl";
inline constexpr const char *kPingSelector = "application/vexo_ping; item=\"\"";
inline constexpr const char *kViewerName = "lumaview";
inline constexpr const char *kClientName = "ZELK_CLI";
// The global value naming the folder of the API's temporary files.
inline constexpr uint32_t kGlobalTempFolder = 303;

enum : int32_t {
    kLocZECSendResponse = 23002,
    kLocZECFreeInstanceRecord = 23001,
    kLocZECGetCallerPath = 23018,
    kLocZECHandleEvent = 23022,
    kLocZECSetUpTempSpace = 23024,
    kLocZECSendRequest = 23029,
    kLocZECHandleError = 23061,
    kLocZECSendPing = 23065
};

// What the module keeps of the event that made an instance.
struct CallerRecord {
    int16_t requestType = 0;
    intptr_t callerWindow = 0;
    std::string callerName;
    int32_t requestId = 0;
};

// The module's 15 entry points.
SarvekModule channel_module_slots();

int16_t ZMZECModuleHandleEvent(SarvekEnvironment *env, ZECEventRecord *event);
int16_t ZMZECModuleSendReponse(SarvekEnvironment *env, SarvekInstance *inst);
int16_t ZMZECModuleSendPing(SarvekInstance *inst);
int16_t ZMZECModuleSendRequest(SarvekEnvironment *env, const char *application, const char *subAddress,
                               int32_t requestId, const char *contentType, const char *filePath, int16_t temporary,
                               int16_t display);
int16_t ZMZECModuleGetCallerPath(SarvekInstance *inst, char **path);
int16_t ZMZECModuleFreeInstanceRecord(SarvekInstance *inst);
int16_t ZMZECModuleSetUpTempSpace(SarvekEnvironment *env, SarvekInstance *inst);
int16_t ZMZECModuleHandleError(SarvekEnvironment *env);
int16_t ZMZECModuleShutdownCode(SarvekEnvironment *env);
int16_t ZMZECModuleOEDetection(SarvekEnvironment *env);

// Opens a form file: the viewer beside the agent (with "-t" when the flag is 0, which
// marks the file temporary), else the desktop's opener `xdg-open` found on PATH, handed
// the file's resolved path once the one rule on URLs lets the file through
// (urlrule::local_file_allowed). Argument vectors only; nothing passes through a shell. 0 or a failure status (-1 without
// opening anything when the run may not use the desktop, ZMDesktopAllowed).
int16_t ZMWinModuleOpenForm(const char *filePath, int16_t flag);

// The viewer program near the agent: the channel's application folder, else the agent's
// own folder, else its parent. Empty when there is none.
std::string find_viewer();
// The agent's own program file and folder.
std::string self_path();
// A new empty file in the channel's spool folder (mode 0600) with the suffix; empty on
// failure (registered).
std::string new_spool_file(const std::string &suffix, int32_t location);
// Writes the error form of the error system into a new spool file: its path, or empty.
std::string write_error_form(int32_t errorSystem, bool ofThread, int32_t location);
// The message text of the viewer bundle, or the fallback.
std::string bundle_or(uint32_t id, const char *fallback);
// Shows a box's text on stderr and in the debug log.
void message_box_text(const std::string &title, const std::string &text);

} // namespace tb::urlagent
