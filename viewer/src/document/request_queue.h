// The form's request queue: every link, submission, mail, replacement and display of the
// form becomes a request that the URL agent ("urlagent" on the event channel) performs.
// The queue sends one request at a time, matches the agent's answers to their requests by
// number, opens a returned form in a second viewer, closes or keeps the document as the
// request's kind says, and then sends the next one.
//
// Data files of requests live in the channel's spool folder; requests made from one
// activation share one file, counted by reference, deleted when the last request using it
// is answered or dropped, or when the queue goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document/seams.h"
#include "tamberly/vqs_object.h"
#include "tamberly/zec_event.h"

namespace tb::viewer {

// Request kinds (the task types of buttons and cells that make requests).
enum RequestKind : int32_t {
    kRequestLink = 2,
    kRequestReplace = 3,
    kRequestDone = 4,
    kRequestSubmit = 5,
    kRequestMail = 6,
    kRequestDisplay = 13,
    kRequestRefresh = 16,
};

enum class RequestState : int32_t { NotReady = 0, Ready = 1, Sent = 2, Done = 3, Error = 4 };

// Relaunch flags of a returned file (see app/relaunch.h).
inline constexpr int kRelaunchError = 0x1;
inline constexpr int kRelaunchTemporary = 0xC;      // "-t", the file deleted if the start fails
inline constexpr int kRelaunchTemporaryError = 0xD; // a returned file of a failed request

// The agent's identifier on the channel.
inline constexpr const char *kAgentIdentifier = "urlagent";

// What the queue needs of the document, its frame and the application.
class RequestHost {
  public:
    virtual ~RequestHost() = default;
    virtual VQSObject form() const = 0;
    virtual bool is_modified() const = 0;
    virtual void set_modified(bool modified) = 0;
    // A count that grows with every save of the form (0 when the host keeps none): a
    // failed request puts the changed mark back only when no save came since it was made.
    virtual uint64_t saves() const { return 0; }
    // 0 standalone, 1 eclipse, 2 browser, 3 html object (the embedding protocol's modes).
    virtual int host_mode() const = 0;
    virtual bool embedded() const = 0;
    // A parameter the hosting page passed ("retain_viewer"); "" when none.
    virtual std::string container_param(const std::string &name) const = 0;
    // The default form suffix without its dot ("xfdl").
    virtual std::string default_extension() const = 0;
    virtual void begin_request_wait() = 0;
    virtual void end_request_wait() = 0;
    // Standalone: the window closes once it may.
    virtual void post_close_request() = 0;
    // Embedded, not an html object: the page is torn down and the host told.
    virtual void tear_down_page() = 0;
    // An html object that does not keep the viewer: the host is told the object closed.
    virtual void notify_closed() = 0;
    // A request ended without closing: a waiting close is given up.
    virtual void resume_after_request() = 0;
    // Starts a second viewer on the file; false when it could not start.
    virtual bool relaunch(const std::string &path, int flags) = 0;
    // Shows the viewer bundle's message (title "Error") with its "%s" filled by `arg`;
    // message 0 shows the calling thread's pending API errors.
    virtual void report(uint32_t messageId, const std::string &arg) = 0;
};

// The event channel as the queue uses it.
class RequestChannel {
  public:
    virtual ~RequestChannel() = default;
    // Sends the record to the identifier; false when it was not taken.
    virtual bool send(const char *identifier, ZECEventRecord *record) = 0;
    // The process that listens under the identifier now, or -1 when none does.
    virtual long listener_pid(const char *identifier) = 0;
    // The channel's spool folder (created private), "" when it cannot be had.
    virtual std::string spool_folder() = 0;
};

// The real channel: the ZEC functions and the channel folder of the runtime folder.
std::unique_ptr<RequestChannel> make_event_channel();

class RequestList : public RequestQueue {
  public:
    // How long the agent may be gone while a request is out before that request fails.
    static constexpr int kAgentGoneSeconds = 5;

    RequestList(RequestHost &host, std::unique_ptr<RequestChannel> channel);
    ~RequestList() override;
    RequestList(const RequestList &) = delete;
    RequestList &operator=(const RequestList &) = delete;

    // Queues the requests of an activated button or cell (its node and task type) and
    // starts sending: 1 when the queue runs (also when nothing was queued), -1 on failure
    // (reported or registered). `changed`: the form was changed before the task (a done or
    // submit task has cleared the mark by now, see task_sends_unchanged): the requests keep
    // it, and every ending but success puts the mark back.
    int32_t create_requests(VQSObject itemNode, int32_t taskType, bool changed);
    // The request of an XML-model submission: 1 queued, 0 not an XML submission, -1 failure
    // (errors registered under 8219 with 118, 8220, 8221 or 8222).
    int32_t create_xml_request(VQSObject itemNode, int32_t taskType, const std::string &dataFile,
                               const std::string &dataType, bool changed);
    // The action URL of the model's submission with that id; 0, or -1 (error registered).
    int32_t get_action(VQSObject formNode, const std::string &submissionId, std::string *action);
    // Enters one request (one reference to its data file when it has one); 0 or -1.
    int32_t add_request(const std::string &url, const std::string &dataFile, const std::string &dataType,
                        int32_t kind, bool wasModified);
    // Sends the first request when it is ready; false when a send failed.
    bool send_next();
    bool has_requests() const override { return !requests_.empty(); }
    // One record the channel delivered (the caller keeps and frees it).
    void handle_event(const ZECEventRecord &record);
    // The agent's connection ended without an answer: the request that is out fails.
    void fail_active_request();
    // Called about once a second: a request that is out fails once the agent has not been
    // listening for kAgentGoneSeconds.
    void tick(std::time_t now);
    void remove_all();
    // The document's mail command; false after the failure was reported.
    bool mail_form(VQSObject form, const std::string &fileName) override;
    // Saves the bytes to a new 0600 spool file with the suffix (1 to 10 letters and digits;
    // the default type's suffix when empty) and asks the agent to show it, as a display
    // record (type 5: the file, "application/vexo_nothing", -1: the agent deletes the file);
    // false after the failure was reported. The file of a request that never went out is
    // deleted when the request goes.
    bool display_data(const std::string &fileSuffix, const void *data, size_t size);
    // Asks the agent to replace the hosting page by the file.
    bool replace_with_file(const std::string &path);

    // What tests look at.
    struct RequestView {
        int32_t number = 0;
        int32_t kind = 0;
        std::string url, dataFile, dataType;
        bool wasModified = false, retainViewer = false;
        RequestState state = RequestState::NotReady;
    };
    std::vector<RequestView> requests() const;
    // References the data file has (0 when the queue does not know it).
    int32_t file_references(const std::string &path) const;

  private:
    struct Request;
    bool send(Request &r);
    void handle_result(Request &r, const ZECEventRecord &record);
    void refuse(const ZECEventRecord &record);
    void restore_modified(const Request &r);
    // A request failed: the outcome of the run that queued it is told.
    void request_failed(const Request &r);
    void drop(int32_t number);
    void forget_unsent_display(const Request &r);
    bool from_agent(const ZECEventRecord &record);
    // A regular file directly in the spool, judged on the name given (lstat; a link
    // elsewhere into the spool is not inside), and its deletion by that same name.
    bool inside_spool(const std::string &path);
    bool delete_spool_file(const std::string &path);
    std::string write_transmit_file(VQSObject itemNode, std::string *dataType);
    std::string spool_file(const std::string &suffix);
    void add_file_ref(const std::string &path, int32_t count);
    void release_file(const std::string &path);
    void clear_files();

    RequestHost &host_;
    std::unique_ptr<RequestChannel> channel_;
    std::map<int32_t, std::unique_ptr<Request>> requests_; // by number: the oldest goes first
    std::map<std::string, int32_t> files_;                 // data file → references
    std::time_t agentMissingSince_ = 0;
};

// Whether a channel record is one the queue takes: from the agent's name, and a request,
// result, display or acknowledgement (the queue then checks the sending process).
bool is_agent_record(const ZECEventRecord &record);

// Mail and file URLs of the agent (percent-encoding of RFC 6068 and RFC 8089).
// "mailto:?filename=<name>", the name's every byte outside the unreserved set escaped.
std::string mail_url(const std::string &fileName);
// "file://" and the absolute path with each segment escaped (slashes kept).
std::string file_url(const std::string &absolutePath);

} // namespace tb::viewer
