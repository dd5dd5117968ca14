// The CGI and Windows CGI operating environments: a web server starts the agent for one
// request. Under CGI/1.1 (RFC 3875) the request comes in environment variables and on
// standard input and the answer goes to standard output; under Windows CGI the server
// writes a profile file whose path is the first argument, names a content file holding
// the body and reads the answer from the output file the profile names. Both modules
// serve one request per process and then start the framework's shutdown.
//
// Errors in these modes are answered to the server, never shown on a desktop: the error
// form goes out as the answer with "Status: 500".
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "framework/framework.h"
#include "platform/instrumented.h"

namespace tb::urlagent {

// Location ids.
enum : int32_t {
    kLocCGILaunchInfo = 23127,
    kLocCGIURLToSelf = 23128,
    kLocCGIHandleError = 23129,
    kLocCGISendResponse = 23130,
    kLocCGICreateInstance = 23131,
    kLocWinCGICreateInstance = 23077,
    kLocWinCGIGetDataVar = 23078,
    kLocWinCGIHandleError = 23081,
    kLocWinCGISendResponse = 23087,
    kLocWinCGIURLToSelf = 23096,
    kLocWinCGILaunchInfo = 23115,
    kLocCGIModuleInit = 23100,
    kLocCGITranslate = 23101,
    kLocCGIDecodeLine = 23102
};

// Messages of the viewer bundle.
enum : uint32_t {
    kMsgNoServerName = 7197,    // "could not find server name"
    kMsgNoServerPort = 7198,    // "could not find server port"
    kMsgNoProfileValue = 7202,  // "could not get variable from CGI Data file"
    kMsgSystemCallFailed = 7203, // "Win API call failed"
    kMsgProfileItemMissing = 23079 // "A section or item in the CGI Dat a file could not be found:"
};

// An answer written as it stands: the body carries its own headers.
inline constexpr const char *kTypeRawData = "application/vexo_rawdata";
// What a profile read gives for a key that is absent.
inline constexpr const char *kProfileNotFound = "ZMNOTFOUND";
// The largest request body accepted (CONTENT_LENGTH, and what the form-data translator
// reads): a form with its enclosures stays far below it, and the body is kept on disk.
inline constexpr int64_t kMaxCGIBody = int64_t(64) << 20;
// How long reading a CGI request's body may take: the longest wait for its next bytes,
// and the longest for all of it. A web server hands the body on as its client sends it
// and adds no limit of its own, so a client that stops sending would otherwise hold the
// agent (and its memory) for ever. A form with its enclosures arrives well within both.
// Longer only in a build instrumented by a sanitizer.
inline constexpr int kBodyIdleSeconds = 10 * platform::kInstrumentedWaitScale;
inline constexpr int kBodyTotalSeconds = 120 * platform::kInstrumentedWaitScale;

// The module data of a CGI or WinCGI instance.
struct CGIModuleData {
    std::string serverOutputFile; // WinCGI: the file the server reads the answer from
    int16_t headerFlag = -1;      // WinCGI: 0 drops the answer's headers
    int16_t viewerFlag = -1;      // WinCGI: 0 shows the answer locally instead
    bool ownsInput = false;       // the input file is the module's own copy of the body
};

// Whether a CGI/1.1 web server started this process: GATEWAY_INTERFACE is set (RFC 3875
// §4.1.4), whatever its value. Then only the CGI module may serve the run.
bool run_by_cgi_server();

// The modules' entry points, in slot order.
SarvekModule cgi_module_slots();
SarvekModule wincgi_module_slots();

// CGI.
int16_t ZMCGIModuleInit(SarvekEnvironment *env, int16_t index);
int16_t ZMCGIModuleOEDetection(SarvekEnvironment *env);
int16_t ZMCGICreateInstance(SarvekEnvironment *env, SarvekInstance **inst);
int16_t ZMCGIModuleSendResponse(SarvekEnvironment *env, SarvekInstance *inst);
int16_t ZMCGIModuleHandleError(SarvekEnvironment *env);
int16_t ZMCGIModuleURLToSelf(SarvekInstance *inst, char **url);
int16_t ZMCGIModuleLaunchInfo(SarvekInstance *inst);
int16_t ZMCGIModuleFreeInstanceRecord(SarvekInstance *inst);

// WinCGI.
// The key's value in the section of the profile file as a new string (cp_freeA), or a
// copy of kProfileNotFound when the section or the key is absent; an empty value, or a
// file that cannot be read, fails with a record.
int16_t ZMWinCGIGetDataVar(const char *section, const char *key, const char *profilePath, char **value);
int16_t ZMWinCGIModuleOEDetection(SarvekEnvironment *env);
int16_t ZMWinCGICreateInstance(SarvekEnvironment *env, SarvekInstance **inst);
int16_t ZMWinCGIModuleSendResponse(SarvekEnvironment *env, SarvekInstance *inst);
int16_t ZMWinCGIModuleHandleError(SarvekEnvironment *env);
int16_t ZMWinCGIModuleURLToSelf(SarvekInstance *inst, char **url);
int16_t ZMWinCGIModuleLaunchInfo(SarvekInstance *inst);

// The form-data translator (registered by ZMCGIModuleInit for the form-data types).
// A new form (the caller's) with the decoded pairs of the pool's body on the item
// "html_form" of page "page1"; at most kMaxCGIBody bytes are read, and a body of more
// than cgi::kMaxFormDataPairs pairs is refused. Each pair is appended where it goes, so
// the work grows with the body, not with its square.
int16_t ZMCGITranslateHTMLEncodedToForm(SarvekEnvironment *env, VQSObject inPool, const char *contentType,
                                        VQSObject *form);
// One pair (without its "&") decoded onto the "html_form" item; *counter numbers the
// pairs of "html_data_map".
int16_t ZMCGIDecodeLineToForm(const char *pair, VQSObject item, uint32_t *counter);

// The "Expires" value of an answer: the date of the time in GMT at 00:00:00, as an
// HTTP-date (RFC 9110 §5.6.7), e.g. "Wed, 16 Dec 2026 00:00:00 GMT".
std::string cgi_expires_date(std::time_t now);

// Where the CGI module reads the body and writes the answer (standard input and output
// unless a test sets others); also forgets that an answer was written.
void cgi_set_descriptors(int in, int out);
// How the WinCGI module shows an answer locally (ZMWinModuleOpenForm unless a test sets
// another).
using CGIFormOpener = int16_t (*)(const char *filePath, int16_t flag);
void cgi_set_form_opener(CGIFormOpener opener);

} // namespace tb::urlagent
