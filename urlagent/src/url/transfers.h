// The ways the URL module serves a request, each behind one seam, and the contract every
// transfer keeps.
//
// The contract: a transfer finds the request's URLStatusRec through ZMGetInstanceData;
// it installs its TransferRecord there (releasing one already present with reason 0),
// marks the request working (ZMSetInstanceComplete -1) and installs its trigger (and, when
// it watches for silence, an instance timeout). It works asynchronously; when done it
// calls ZMTriggerInstance. The trigger, on the main thread, registers the transfer's errors or fills the
// output pool and type, and marks the request complete. A worker thread attaches to the
// instance's error system while it records its result and detaches before it triggers:
// the trigger is its last touch, since the main thread may free the instance at once. A timeout procedure stops the
// work, registers which step timed out and completes the request. Release with a reason
// other than 0 first stops work still running; it never frees the status record.
//
// The network seams of this base answer 144 ("The function is currently unimplemented.")
// with an error record, so a request reaching one is answered with the error form; the
// archive's are the archive itself (url/archive.h).
#pragma once

#include <cstdint>
#include <string>

#include "framework/framework.h"

namespace tb::urlagent {

// A transfer's own record of a request, owned by the request's status record.
class TransferRecord {
  public:
    virtual ~TransferRecord() = default;
    // Reason 0 releases; any other reason first stops work that is still running.
    virtual void release(SarvekInstance *inst, int16_t reason) = 0;
};

// The seams. Every entry returns a 16-bit status.
class Transfers {
  public:
    virtual ~Transfers() = default;
    // A request with data to a network address (the network dispatch).
    virtual int16_t perform_network(SarvekInstance *inst, const std::string &address, VQSObject data,
                                    const char *contentType);
    // An address shown in the user's browser (no data, or a display request).
    virtual int16_t send_url_request(SarvekInstance *inst, const std::string &address);
    // Mail through the simple mail library of the desktop, when the preference asks for it.
    virtual int16_t send_mapi_mail(SarvekInstance *inst, const std::string &address);
    // Mail through the agent's own mailer.
    virtual int16_t send_smtp_mail(SarvekInstance *inst, const std::string &address);
    // The archive of requests made while offline.
    virtual bool archive_queue_empty();
    // Shows the archive question, whose answers carry the token.
    virtual int16_t archive_ask_user(SarvekInstance *inst, const std::string &token);
    virtual int16_t archive_queue_request(SarvekInstance *inst, VQSObject inPool, const char *inType,
                                          VQSObject outPool, char **outType);
    // Sends the stored request of that name, or every one when the name is empty.
    virtual int16_t archive_send(SarvekInstance *inst, const std::string &name, VQSObject outPool, char **outType);
    virtual int16_t archive_send_response(SarvekEnvironment *env, SarvekInstance *inst);
    virtual int16_t archive_free_record(SarvekInstance *inst);
    // A request ends: archive instances working for it no longer report to it.
    virtual void archive_request_ended(SarvekInstance *inst);
    // Whether no network transfer is in progress.
    virtual bool network_idle();
};

// How long the viewer may leave the archive question unanswered before it counts as "no".
inline constexpr int64_t kArchiveQuestionSeconds = 600;
// The prefix of the selectors that send one stored request ("archive_send/NAME/TOKEN").
inline constexpr const char *kArchiveSendPrefix = "archive_send/";
// The archive question's answers ("archive_question_answer_yes/TOKEN").
inline constexpr const char *kArchiveAnswerYes = "archive_question_answer_yes";
inline constexpr const char *kArchiveAnswerNo = "archive_question_answer_no";

// The seams in use (the unimplemented ones unless a test installs its own).
Transfers &transfers();
void set_transfers(Transfers *seams); // null: the built-in ones

} // namespace tb::urlagent
