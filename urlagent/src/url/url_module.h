// The URL module: the application the framework runs. It keeps one status record per
// request, decides between the offline archive, mail, the network and the browser, and
// hands the request to the chosen transfer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/framework.h"
#include "url/transfers.h"

namespace tb::urlagent {

inline constexpr const char *kTypeNothing = "application/vexo_nothing";
inline constexpr const char *kProgramVersionText = "6.5.0 Build 25";

// Bundle ids of the preference keys.
enum : uint32_t {
    kPrefIdleTimeout = 8190,      // "URLIdleTimeout"
    kPrefNetworkAccess = 7269,    // "networkAccess"
    kPrefWindowDelay = 8114,      // "delayToDisplayURLWindow"
    kPrefAuthTimeout = 8113,      // "URLAuthenticationTimeout"
    kPrefUseMAPI = 8111           // "useMAPI"
};
inline constexpr int32_t kMsgAbortedOnClose = 23209;
// The error of a web server's request that would use the offline archive.
inline constexpr const char *kNoArchiveText =
    "a program run by a web server neither stores requests in the offline archive nor sends from it";

// Location ids.
enum : int32_t {
    kLocZMInit = 23010,
    kLocURLMain = 23154,
    kLocConvertToURL = 23160,
    kLocTimeoutProc = 23163,
    kLocDisplayProc = 23168,
    kLocShutdownProc = 23169,
    kLocInstanceShutdownProc = 23170,
    kLocRunInstance = 23218
};

// One request's record (the instance data).
struct URLStatusRec {
    std::string address;
    int16_t attempt = 1;
    std::string password;
    int32_t bytesSent = 0, bytesToSend = -1, bytesReceived = 0, bytesToReceive = -1;
    bool hasRow = false; // the request has a row in the status window (keyed by its instance)
    TransferRecord *transfer = nullptr;
};

// The module's program-wide record (the environment's module data).
struct URLModuleRec {
    int16_t archiveAnswer = -1; // 0 while the viewer is asked about queued requests
    std::vector<SarvekInstance *> held;
    int16_t archiveModule = -1;
    int64_t archiveAskedAt = 0; // when the question was sent (the environment's clock)
    std::string archiveToken;   // carried by the answers of the question sent, and no others
    int16_t sizeFitted = -1;
    std::vector<std::string> displayCopies; // files made for display requests
};

// How preferences are read: the value under the bundle text of the id, none when unset.
using PrefReader = std::function<std::optional<std::string>(uint32_t id)>;
// The reader in use (the current configuration unless a test installs one).
void set_pref_reader(PrefReader reader);
// A preference read through the reader in use.
std::optional<std::string> read_pref(uint32_t id);

int16_t ZMInit(SarvekEnvironment *env);
// The environment the module was set up in (null before ZMInit and after its shutdown).
SarvekEnvironment *url_module_environment();
int16_t SarvekURLMain(SarvekInstance *inst, VQSObject inPool, const char *inType, VQSObject outPool, char **outType);
int16_t SarvekURLRunInstance(SarvekInstance *inst, VQSObject inPool, const char *inType, VQSObject outPool,
                             char **outType);
int16_t SarvekURLDisplayProc(SarvekInstance *inst, VQSObject pool, const char *type, intptr_t, intptr_t);
int16_t SarvekURLInstanceShutdownProc(SarvekInstance *inst, int16_t reason);
int16_t SarvekURLShutdownProc(SarvekEnvironment *env, int16_t status);
int16_t SarvekURLTimeoutProc(SarvekEnvironment *env);
int16_t SarvekURLRequestedShutdownProc(SarvekInstance *inst);
void SarvekURLReleaseStatusRec(SarvekInstance *inst, URLStatusRec *rec, URLModuleRec *module, int16_t reason);
int16_t SarvekURLConvertToURL(char *text);

// Whether the text begins with the scheme and its colon, letter case ignored (RFC 3986
// §3.1: schemes compare without case).
bool has_scheme(const std::string &text, const char *scheme);
// The "file:" URL of an absolute path (RFC 8089): "file://" and the path, each byte
// outside the unreserved characters, "/" and the sub-delimiters percent-encoded.
std::string file_url_of_path(const std::string &path);
// Whether the agent is online by the "networkAccess" value.
bool network_online(const std::optional<std::string> &value);
// Whether mail goes through the desktop's mail library by the "useMAPI" value.
bool use_mapi(const std::optional<std::string> &value);

} // namespace tb::urlagent
