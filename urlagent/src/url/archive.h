// The archive of requests made while offline. A request with data is stored as a form
// (18661 of the viewer bundle) in <user folder>/Tamberly/Viewer 6.5/archive, the data
// enclosed; the viewer gets the notice form 18663. When the agent is online again the
// user is asked (form 18662, shown by the viewer) whether to send what is stored; "yes"
// sends the stored requests one after the other through instances of the archive module,
// each started when the previous one has ended, the last stored first. A stored form
// leaves the folder only when its request ended without an error; what fails stays and
// is reported on the request that asked for the send.
#pragma once

#include <cstdint>
#include <string>

#include "framework/framework.h"
#include "url/archive_names.h"
#include "url/transfers.h"

namespace tb::urlagent {

// Built-in forms of the viewer bundle.
enum : int32_t {
    kArchiveStoredForm = 18661,
    kArchiveQuestionForm = 18662,
    kArchiveNoticeForm = 18663
};

// Location ids.
enum : int32_t {
    kLocQueueNetworkRequest = 23211,
    kLocIsQueueEmpty = 23212,
    kLocAskUserForQueueStatus = 23213,
    kLocGetArchiveDir = 23214,
    kLocSendArchiveDir = 23219,
    kLocSendArchive = 23220,
    kLocArchiveStartRequest = 23221,
    kLocArchiveSendResponse = 23222,
    kLocArchiveBuildRequest = 23223
};

// The archive folder of the user, "" when it does not exist (no error) or the user
// folder is unknown (error registered).
std::string SarvekURLGetArchiveDir(SarvekEnvironment *env);
// Stores the request (its data from the pool's position to its end) and answers with the
// notice form.
int16_t SarvekURLQueueNetworkRequest(SarvekInstance *inst, const std::string &address, VQSObject reqPool,
                                     const char *reqType, VQSObject respPool, char **respType);
// 0 when nothing is stored, -1 when something is (or, with an error, when the folder
// cannot be read).
int16_t SarvekURLIsQueueEmpty(SarvekEnvironment *env);
// Sends the question form to the viewer, its answers carrying the token.
int16_t SarvekURLAskUserForQueueStatus(SarvekInstance *inst, const std::string &token);
// Sends every stored request (name empty) or the one named ("NAME/TOKEN", as the stored
// form's send button has it); names other than the ones the archive gives, and a token
// other than the one in that form's button, are refused.
int16_t SarvekURLSendArchiveDir(SarvekInstance *inst, VQSObject respPool, char **respType, const std::string &name);

// The archive module's instances.
int16_t ArchiveBuildRequest(SarvekInstance *asking, const std::string &inputPath, const std::string &contentType,
                            const std::string &address, VQSObject respPool, SarvekInstance **out);
int16_t ArchiveStartRequest(SarvekInstance *arch, char **respType, int16_t *done);
int16_t ArchiveSendResponse(SarvekEnvironment *env, SarvekInstance *arch);
int16_t ArchiveFreeInstanceRecord(SarvekInstance *arch);
// A request that ends: archive instances working for it no longer report to it, and the
// stored requests still waiting for it stay stored.
void archive_forget(SarvekInstance *inst);

} // namespace tb::urlagent
