// The form's request queue.
#include "document/request_queue.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "BindModel.h"
#include "document/document_state.h"
#include "Node.h"
#include "OMUtils.h"
#include "items/node_access.h"
#include "formNodeP.h"
#include "Submission.h"
#include "Submissions.h"
#include "platform/ascii.h"
#include "platform/places.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_ext_events.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_mime.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_util.h"
#include "tasks/task_outcome.h"

namespace tb::viewer {
namespace {

// Viewer bundle messages and locations.
constexpr uint32_t kMsgOutOfMemory = 7051;
constexpr uint32_t kMsgSaveFailed = 8038;
constexpr uint32_t kMsgTempFile = 8063;
constexpr uint32_t kMsgRequestNotReady = 8073;
constexpr uint32_t kMsgWrongEvent = 8071;
constexpr uint32_t kMsgCannotContact = 7222;
constexpr uint32_t kMsgPingAckFailed = 7130;
constexpr uint32_t kMsgUnsupportedRequest = 7131;
constexpr uint32_t kMsgErrorOccurred = 14600;
constexpr uint32_t kMsgOpenFailed = 7413;
constexpr uint32_t kMsgWriteFailed = 7415;
constexpr uint32_t kMsgCloseFailed = 7416;
// The signed constants from here on go to register_error, whose parameters are int32_t; the
// unsigned ones above are handed to the host's report.
constexpr int32_t kMsgCallFailed = 118;
constexpr int32_t kMsgNoAction = 8220;
constexpr int32_t kMsgNoSubmissionId = 8221;
constexpr int32_t kMsgNoSubmissionUrl = 8222;
constexpr int32_t kLocCreateXmlRequest = 8219;
constexpr int32_t kLocGetAction = 8217;
// Marks the two conditions create_xml_request finds by itself, a missing submission id and a
// missing URL. kErrKindCall goes with a failed call or a null node, and get_action adds the
// failing call's status as the cause.
constexpr int32_t kErrKindNew = 8;
constexpr int32_t kErrKindCall = 32;
// Option code of transmitformat; ZFLDereference's flag for an option reference.
constexpr int16_t kOptTransmitFormat = 0x402F;
constexpr uint32_t kOptionReference = 0x10000;

// The longest suffix of a file to be shown.
constexpr size_t kMaxSuffix = 10;

// Sent as the content type of a display request and as the wanted reply type of ordinary requests.
// is_nothing_type compares against the same type spelled out in two parts, so the two places must
// change together.
constexpr const char *kNothingType = "application/vexo_nothing";
constexpr const char *kFormRequestType = "application/vnd.xfdl";
constexpr const char *kApplicationPrefix = "application:";
// handle_event compares a request's url with this whole text by strcmp, so the space and the
// quotes count too.
constexpr const char *kPingType = "application/vexo_ping; item=\"\"";

// Request numbers of the process: the first is 1, none is used twice.
std::atomic<int32_t> g_lastRequest{0};

using platform::lowered;
using platform::same_ignoring_case;

// Gives the action text of a request record. Kinds without a case of their own, replace and mail
// among them, go out as "replace"; a display request does not come here, because send() gives it
// another record type.
const char *action_word(int32_t kind) {
    switch (kind) {
    case kRequestLink: return "link";
    case kRequestDone: return "done";
    case kRequestSubmit: return "submit";
    case kRequestRefresh: return "refresh";
    default: return "replace";
    }
}

// The copy comes from cp_strdupA and passes to whoever receives it. In send() that is the event
// record, so the strings there are not freed one by one.
char *dup(const std::string &s) { return cp_strdupA(s.c_str()); }

// __FILE__ and __LINE__ expand to this helper's own position whoever calls it, so only the
// location and message numbers tell one failure from another.
void register_error(int32_t kind, int32_t cause, int32_t location, int32_t message) {
    ZERegisterStrErrorEx(nullptr, __FILE__, nullptr, __LINE__, kind, cause, location, message, nullptr);
}

// Takes over text the forms API allocated: copies it, frees it with cp_freeA and turns null into
// an empty string. The pointer passed in must not be used or freed afterwards.
std::string take_text(char *text) {
    std::string s = text ? text : "";
    if (text) cp_freeA(text);
    return s;
}

// Whether the MIME type is the agent's "nothing came back" type (a missing type counts).
bool is_nothing_type(const char *mime) {
    if (!mime || !*mime) return true;
    char *type = nullptr, *subtype = nullptr, **keys = nullptr, **values = nullptr;
    int16_t count = 0;
    if (ZUMIMEBreakIntoParts(mime, &type, &subtype, &keys, &values, &count) != 0) {
        // A type that cannot be parsed counts as real content, unlike a missing one. The error is
        // cleared because this is only a question and must not leave an error registered for a
        // later report to pick up.
        ZEClearError(0);
        return false;
    }
    const bool nothing = type && subtype && std::strcmp(type, "application") == 0 &&
                         std::strcmp(subtype, "vexo_nothing") == 0;
    // The comparison result is stored first because type and subtype must not be read once the
    // parts are cleaned up.
    ZUMIMECleanUpParts(&type, &subtype, &keys, &values, count);
    return nothing;
}

bool is_form_type(const char *mime) {
    if (!mime || !*mime) return false;
    // The type table is asked for the one-letter kind of the MIME type, and 'f' is the kind taken
    // as a form. An error from the lookup is cleared, so an unknown type simply answers false.
    const char kind = ZUMIMEConvertMIME2Gopher(mime, nullptr, 0);
    ZEClearError(0);
    return kind == 'f';
}

bool contains_mailto(const std::string &url) { return lowered(url).find("mailto:") != std::string::npos; }

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string percent_encode(const std::string &s, const char *alsoKept) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        // The test for a zero byte is needed because strchr also finds the terminator of alsoKept,
        // which would let a NUL through unescaped. Other bytes are written as two hex digits: a
        // space, 0x20, gives hex[2] and hex[0], so "%20", and a UTF-8 letter of two bytes becomes
        // two escapes.
        if (unreserved(c) || (c && std::strchr(alsoKept, c))) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The event channel over the ZEC functions.
class EventChannel : public RequestChannel {
  public:
    bool send(const char *identifier, ZECEventRecord *record) override {
        return ZECSendEvent(0, identifier, record) == 0;
    }
    // Answers with the process id behind the listening socket of that name, or -1 when there is no
    // runtime folder, the path is too long, nobody listens or the listener belongs to another
    // user. The socket name is the identifier in lower case, so the case of the identifier does
    // not matter.
    long listener_pid(const char *identifier) override {
        const std::string runtime = platform::runtime_dir();
        if (runtime.empty()) return -1;
        const std::string path = runtime + "/zec/" + lowered(identifier);
        sockaddr_un addr{};
        // The path needs room for its terminating zero in sun_path, so a length equal to the array
        // size is already too long. A cut path could name another socket.
        if (path.size() >= sizeof addr.sun_path) return -1;
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        long pid = -1;
        // A connection closed without a byte only asks whether someone listens.
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
            ucred cred{};
            socklen_t len = sizeof cred;
            // For a connected stream socket the kernel supplies these credentials, so the pid does
            // not depend on anything the other side writes. The user id has to match ours before
            // the pid is believed.
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid())
                pid = cred.pid;
        }
        ::close(fd);
        return pid;
    }
    // Creates the folder chain from the top down, since mkdir makes one level at a time, and
    // returns the spool path or an empty string. The mkdir results are ignored because an existing
    // folder is the normal case; the check that follows decides.
    std::string spool_folder() override {
        const std::string runtime = platform::runtime_dir();
        if (runtime.empty()) return "";
        const std::string zec = runtime + "/zec", spool = zec + "/spool";
        ::mkdir(runtime.c_str(), 0700);
        ::mkdir(zec.c_str(), 0700);
        ::mkdir(spool.c_str(), 0700);
        struct stat st {};
        // lstat does not follow a symbolic link, so a link in place of the folder fails the
        // directory test. The folder must also be ours and closed to group and others: 0700 & 077
        // is 0 and passes, 0750 & 077 is 050 and is refused.
        if (::lstat(spool.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
            (st.st_mode & 077) != 0)
            return "";
        return spool;
    }
};

} // namespace

std::unique_ptr<RequestChannel> make_event_channel() { return std::make_unique<EventChannel>(); }

// Looks only at the sender's name and the record type, without asking who listens under that name.
// RequestList::from_agent makes that further check before handle_event acts on a record.
bool is_agent_record(const ZECEventRecord &record) {
    if (!record.senderId || !same_ignoring_case(record.senderId, kAgentIdentifier)) return false;
    return record.type == ZEC_REQUEST || record.type == ZEC_RESULT || record.type == ZEC_DISPLAY ||
           record.type == ZEC_ACK;
}

std::string mail_url(const std::string &fileName) {
    if (fileName.empty()) return "mailto:";
    // No byte but the unreserved ones is kept here, so a name cannot add a parameter of its own:
    // "a&b 1.xfdl" gives "mailto:?filename=a%26b%201.xfdl".
    return "mailto:?filename=" + percent_encode(fileName, "");
}

std::string file_url(const std::string &absolutePath) {
    std::string path = absolutePath;
    if (path.empty() || path[0] != '/') path = "/" + path;
    // Every byte but the unreserved ones and the slashes is escaped.
    return "file://" + percent_encode(path, "/");
}

// One queued request. The queue holds it through a unique_ptr, which matters because the
// destructor lowers a shared counter: a copied Request would lower it twice.
struct RequestList::Request {
    int32_t number = 0;
    int32_t kind = 0;
    std::string dataFile, dataType, url;
    bool hasDataType = false;
    bool wasModified = false;
    // restore_modified compares this with the current count to see whether a save came in between.
    // If it was 3 when the request was queued and is 4 when the request fails, the form stays
    // marked as saved.
    uint64_t savesBefore = 0; // the host's save count when the request was made
    bool retainViewer = false;
    RequestState state = RequestState::NotReady;
    // The run of a task that queued the request (a timed action's), told when the request
    // leaves the queue and when it fails.
    std::shared_ptr<TaskOutcome> outcome;
    // Pairs with the ++pending in add_request. Doing it here covers each way out of the queue, a
    // single drop as well as the clearing in the list's destructor.
    ~Request() {
        if (outcome) --outcome->pending;
    }
};

RequestList::RequestList(RequestHost &host, std::unique_ptr<RequestChannel> channel)
    : host_(host), channel_(std::move(channel)) {}

// The order matters: the files go first, then the display copies that were not sent, which needs
// the Request objects still alive. Each queued request started one wait at the host, so one wait
// is ended for each before the map is cleared.
RequestList::~RequestList() {
    clear_files();
    for (const auto &entry : requests_) forget_unsent_display(*entry.second);
    // The document goes with its requests: no wait outlives them.
    for (size_t i = 0; i < requests_.size(); ++i) host_.end_request_wait();
    requests_.clear();
}

std::vector<RequestList::RequestView> RequestList::requests() const {
    std::vector<RequestView> out;
    for (const auto &entry : requests_) {
        const Request &r = *entry.second;
        out.push_back({r.number, r.kind, r.url, r.dataFile, r.dataType, r.wasModified, r.retainViewer, r.state});
    }
    return out;
}

int32_t RequestList::file_references(const std::string &path) const {
    // Uses find rather than the index operator, so asking about an unknown path does not create an
    // entry with count 0, which clear_files would later try to unlink.
    auto it = files_.find(path);
    return it == files_.end() ? 0 : it->second;
}

// ---- data files ----

void RequestList::add_file_ref(const std::string &path, int32_t count) {
    // Requests without a data file pass an empty path here and must not get an entry.
    if (path.empty() || count <= 0) return;
    files_[path] += count;
}

// Gives up one request's hold on a data file and deletes the file with the last one. With two urls
// sharing a transmit file the count is 2: the first release leaves 1 and returns, the second
// reaches 0 and unlinks. A file that is already gone counts as deleted; another error is retried
// once after 100 ms, during which the calling thread sleeps.
void RequestList::release_file(const std::string &path) {
    auto it = files_.find(path);
    if (it == files_.end()) return;
    if (--it->second > 0) return;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            it->second = 0; // kept, so the queue's end tries again
            return;
        }
    }
    files_.erase(it);
}

void RequestList::clear_files() {
    for (const auto &entry : files_) ::unlink(entry.first.c_str());
    files_.clear();
}

// Creates an empty file with a unique name in the spool folder and returns its path, or an empty
// string on failure. The file exists from then on, so a caller must either hand it to a request or
// unlink it.
std::string RequestList::spool_file(const std::string &suffix) {
    const std::string spool = channel_->spool_folder();
    if (spool.empty()) return "";
    std::string pattern = spool + "/lumaview-XXXXXX";
    int suffixLength = 0;
    if (!suffix.empty()) {
        pattern += "." + suffix;
        // mkstemps has to know how many characters follow the six X's, the dot included: the
        // suffix "xfdl" gives 5.
        suffixLength = static_cast<int>(suffix.size()) + 1;
    }
    // mkstemps writes the chosen name into its argument, so it gets a writable buffer with its own
    // terminating zero.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemps(name.data(), suffixLength); // 0600
    if (fd < 0) return "";
    ::close(fd);
    return name.data();
}

bool RequestList::inside_spool(const std::string &path) {
    return platform::file_directly_in(channel_->spool_folder(), path);
}

bool RequestList::delete_spool_file(const std::string &path) {
    return platform::remove_file_directly_in(channel_->spool_folder(), path);
}

// ---- making requests ----

std::string RequestList::write_transmit_file(VQSObject itemNode, std::string *dataType) {
    // The host's extension comes first, and the MIME table's default is the fallback. If both are
    // empty the file simply gets no extension.
    std::string suffix = host_.default_extension();
    if (suffix.empty()) {
        const char *s = ZUMIMEFindMIMETypeSuffix(nullptr, nullptr, 0);
        suffix = s ? s : "";
        ZEClearError(0);
    }
    const std::string path = spool_file(suffix);
    if (path.empty()) {
        host_.report(kMsgTempFile, "");
        return "";
    }
    char *written = nullptr;
    // On success the API hands back the type it wrote, which becomes the request's data type. On
    // failure the half-written file is removed here, since no request names it yet.
    if (ZFLWriteDocument(host_.form(), path.c_str(), itemNode, 2, nullptr, &written) != 0) {
        ::unlink(path.c_str());
        cp_freeA(written);
        host_.report(0, ""); // the API's own error
        return "";
    }
    *dataType = take_text(written);
    return path;
}

// Turns one item's action into queued requests and starts the first. Returns 1 when the queue was
// started, was already waiting for an answer or had nothing added, and -1 on failure. The XML
// submission is tried first; only if the item has none are its url arguments queued, one request
// each.
int32_t RequestList::create_requests(VQSObject itemNode, int32_t taskType, bool changed) {
    ActualOnDebugStringf("CRequestList::CreateRequests");
    if (!itemNode) {
        register_error(kErrKindCall, 0, kLocCreateXmlRequest, kMsgCallFailed);
        return -1;
    }
    std::string transmit, transmitType;
    if (taskType == kRequestSubmit || taskType == kRequestDone) {
        // Comes before the transmit file is written, because that file is made from the same form.
        // If it fails, nothing has been queued or created yet.
        if (ZFLSaveDataFragments(host_.form()) != 0) {
            host_.report(kMsgSaveFailed, "");
            return -1;
        }
        transmit = write_transmit_file(itemNode, &transmitType);
        if (transmit.empty()) return -1;
    }
    // The transmit file is counted once per request that names it; one no request names
    // goes from disk at the end.
    const size_t before = requests_.size();
    const int32_t xml = create_xml_request(itemNode, taskType, transmit, transmitType, changed);
    if (xml < 0) {
        // create_xml_request may have failed before a request took the file, in which case no
        // count covers it and it would stay on disk.
        if (!transmit.empty() && file_references(transmit) == 0) ::unlink(transmit.c_str());
        return -1;
    }
    if (xml == 0) {
        VQSObject url = ZFLDereference(itemNode, "url[0]", 0, kOptionReference);
        ZEClearError(0);
        while (url) {
            char *text = nullptr;
            const bool read = ZFLGetLiteralEx(url, nullptr, &text) == 0;
            const std::string literal = take_text(text); // freed whatever the answer
            if (!read) ZEClearError(0);
            // An empty url argument is skipped; the file stays for the others.
            if (!literal.empty() &&
                add_request(literal, transmit, transmitType, taskType, changed) != 0) {
                // Requests already queued for earlier urls stay in the queue and still need the
                // file. Their count is then above 0, so only a file that nobody names is removed.
                if (!transmit.empty() && file_references(transmit) == 0) ::unlink(transmit.c_str());
                return -1;
            }
            url = ZFLGetNext(url);
            ZEClearError(0);
        }
    }
    if (!transmit.empty() && file_references(transmit) == 0) ::unlink(transmit.c_str());
    // Nothing was queued, for example because the item has no url or only empty ones. That counts
    // as success, and the queue is left alone.
    if (requests_.size() == before) return 1;
    return send_next() ? 1 : -1;
}

// Walks from the form node to its document, its bind model, the submissions and the one with the
// given id, then reads the action. Each object is released as soon as the next one has been asked
// for, so the early returns leave no reference behind. A status of 0 with a null object is also a
// failure. An empty action still returns 0; the caller then looks at url[0].
int32_t RequestList::get_action(VQSObject formNode, const std::string &submissionId, std::string *action) {
    action->clear();
    auto fail = [](int32_t status) {
        register_error(kErrKindCall, status, kLocGetAction, kMsgCallFailed);
        return -1;
    };
    VQSObject node = nullptr, document = nullptr, model = nullptr, submissions = nullptr, submission = nullptr;
    int32_t st = OMUtils_ConvertToNode(formNode, &node);
    if (st != 0 || !node) return fail(st);
    st = Node_GetOwnerDocument(node, &document);
    VQSObject_ReleaseRef(node);
    if (st != 0 || !document) return fail(st);
    st = VQSObject_QueryInterface(document, "com.Tamberly.bindmodel.BindModel", &model);
    VQSObject_ReleaseRef(document);
    if (st != 0 || !model) return fail(st);
    st = BindModel_GetSubmissions(model, &submissions);
    VQSObject_ReleaseRef(model);
    if (st != 0 || !submissions) return fail(st);
    st = Submissions_GetSubmissionByID(submissions, submissionId.c_str(), &submission);
    VQSObject_ReleaseRef(submissions);
    if (st != 0 || !submission) return fail(st);
    char *text = nullptr;
    st = Submission_GetAction(submission, &text);
    VQSObject_ReleaseRef(submission);
    if (st != 0) {
        cp_freeA(text);
        return fail(st);
    }
    *action = take_text(text);
    return 0;
}

// Returns 1 when a request was queued, 0 when the item has no XML submission and its urls should
// be used, and -1 on error. A transmitformat of application/xml with an id parameter leads to 1 or
// -1; without the id it is -1, and another type gives 0.
int32_t RequestList::create_xml_request(VQSObject itemNode, int32_t taskType, const std::string &dataFile,
                                        const std::string &dataType, bool changed) {
    if (!itemNode) {
        register_error(kErrKindCall, 0, kLocCreateXmlRequest, kMsgCallFailed);
        return -1;
    }
    char *format = nullptr;
    if (ZFLGetLiteralByRefEx(itemNode, nullptr, nullptr, kOptTransmitFormat, kLiteralCharSet, nullptr, &format) != 0) {
        cp_freeA(format);
        ZEClearError(0);
        format = nullptr; // an item without a transmitformat sends no XML submission
    }
    const std::string transmitFormat = take_text(format);
    if (transmitFormat.empty()) return 0;
    char *type = nullptr, *subtype = nullptr, **keys = nullptr, **values = nullptr;
    int16_t count = 0;
    if (ZUMIMEBreakIntoParts(transmitFormat.c_str(), &type, &subtype, &keys, &values, &count) != 0) {
        register_error(kErrKindCall, 0, kLocCreateXmlRequest, kMsgCallFailed);
        return -1;
    }
    const bool xml = type && subtype && std::strcmp(type, "application") == 0 && std::strcmp(subtype, "xml") == 0;
    std::string id;
    bool hasId = false;
    for (int16_t i = 0; i < count; ++i)
        if (keys && keys[i] && std::strcmp(keys[i], "id") == 0) {
            // Copied because the parsed arrays are cleaned up before the id is used. If the
            // parameter appears twice the last one wins, and one without a value counts as present
            // but empty.
            id = values && values[i] ? values[i] : "";
            hasId = true;
        }
    ZUMIMECleanUpParts(&type, &subtype, &keys, &values, count);
    if (!xml) return 0;
    if (!hasId) {
        register_error(kErrKindNew, 0, kLocCreateXmlRequest, kMsgNoSubmissionId);
        return -1;
    }
    std::string url;
    if (get_action(itemNode, id, &url) != 0) {
        register_error(kErrKindCall, 0, kLocCreateXmlRequest, kMsgNoAction);
        return -1;
    }
    // The submission's own action has priority; the item's first url argument is used only when
    // that action is empty.
    if (url.empty()) {
        char *first = nullptr;
        if (ZFLGetLiteralByRefEx(itemNode, nullptr, "url[0]", 0, kLiteralCharSet, nullptr, &first) != 0) {
            cp_freeA(first);
            ZEClearError(0); // no url argument: no URL
            first = nullptr;
        }
        url = take_text(first);
    }
    if (url.empty()) {
        register_error(kErrKindNew, 0, kLocCreateXmlRequest, kMsgNoSubmissionUrl);
        return -1;
    }
    if (add_request(url, dataFile, dataType, taskType, changed) != 0) {
        register_error(kErrKindCall, 0, kLocCreateXmlRequest, kMsgCallFailed);
        return -1;
    }
    return 1;
}

// Takes four holds that must each be given back once: the number, the outcome's pending count, the
// reference on the data file and the host's wait. drop() and the list's destructor undo them. From
// here the queue owns the data file, so the caller no longer deletes it. Nothing is sent yet; that
// is the work of send_next.
int32_t RequestList::add_request(const std::string &url, const std::string &dataFile, const std::string &dataType,
                                 int32_t kind, bool wasModified) {
    auto r = std::make_unique<Request>();
    r->number = ++g_lastRequest;
    r->kind = kind;
    r->url = url;
    r->dataFile = dataFile;
    r->dataType = dataType;
    r->hasDataType = !dataType.empty();
    r->wasModified = wasModified;
    r->savesBefore = host_.saves();
    if (host_.host_mode() == 3) r->retainViewer = same_ignoring_case(host_.container_param("retain_viewer"), "on");
    r->state = RequestState::Ready;
    // Picks up the task run that is current on this call, so add_request has to be called while
    // that run is in progress. Outside a run the pointer is null, and the outcome steps are
    // skipped.
    r->outcome = TaskOutcomeScope::current();
    if (r->outcome) ++r->outcome->pending;
    add_file_ref(r->dataFile, 1);
    host_.begin_request_wait();
    const int32_t number = r->number;
    requests_.emplace(number, std::move(r));
    return 0;
}

// Takes the number by value because callers pass it from the very Request that is destroyed here.
// The file name is copied for the same reason, and an unsent display file is removed while the
// Request can still be read. An unknown number does nothing, so no wait is ended twice.
void RequestList::drop(int32_t number) {
    auto it = requests_.find(number);
    if (it == requests_.end()) return;
    const std::string file = it->second->dataFile;
    forget_unsent_display(*it->second);
    requests_.erase(it);
    release_file(file);
    host_.end_request_wait();
}

void RequestList::forget_unsent_display(const Request &r) {
    // The file of a display request becomes the agent's once the request went out (the
    // agent deletes it); one that never went is deleted here, so no copy of what the form
    // carried stays behind.
    if (r.kind != kRequestDisplay || r.state == RequestState::Sent || r.state == RequestState::Done) return;
    // For a display request the url field holds the plain path of the spool file, not a URL.
    delete_spool_file(r.url);
}

void RequestList::remove_all() {
    while (!requests_.empty()) drop(requests_.begin()->first);
}

void RequestList::request_failed(const Request &r) {
    // The run that queued it failed, whichever way the failure came (the agent's answer,
    // a gone agent, a request that could not go, a record of the agent's refused): a
    // repeating action does not repeat it.
    if (r.outcome) r.outcome->failed = true;
}

void RequestList::restore_modified(const Request &r) {
    // The task of a done or submit request marked the form unchanged before it wrote the
    // form for the request: nothing was sent, so the mark comes back (unless a save has
    // kept the form since).
    if (task_sends_unchanged(r.kind) && r.wasModified && host_.saves() == r.savesBefore) host_.set_modified(true);
}

// ---- sending ----

bool RequestList::send(Request &r) {
    // Builds the event record for one request and sends it to the agent. On return the state is
    // Sent or Error, so send_next does not send the same request twice.
    ZECEventRecord *rec = nullptr;
    if (ZECCreateEventRecord(0, &rec) != 0 || !rec) {
        ZEClearError(0);
        host_.report(kMsgOutOfMemory, "");
        r.state = RequestState::Error;
        return false;
    }
    // The answer carries this key back, and handle_event finds the request by it.
    rec->requestKey = r.number;
    if (r.kind == kRequestDisplay) {
        rec->type = ZEC_DISPLAY;
        rec->u.display.url = dup(r.url);
        rec->u.display.contentType = dup(kNothingType);
        rec->u.display.displayFlag = -1;
    } else {
        rec->type = ZEC_REQUEST_EX;
        ZECRequestExPart &q = rec->u.requestEx;
        q.action = dup(action_word(r.kind));
        q.actionText = dup("");
        q.optionA = dup("");
        q.optionB = dup("");
        q.deleteData = 0;
        q.requestFlags = 0;
        // An url shorter than the prefix compares as different, without reading past its end. The
        // match regards case and starts at the first character.
        if (r.url.compare(0, std::strlen(kApplicationPrefix), kApplicationPrefix) != 0) {
            q.dataType = dup(r.dataType);
            q.url = dup(r.url);
            // Link and replace requests carry no data path, even if a spool file was reserved for
            // them, as replace_with_file does.
            q.dataPath = dup(r.kind == kRequestLink || r.kind == kRequestReplace ? "" : r.dataFile);
            q.replyType = dup(kNothingType);
        } else {
            // "application:[//]name/path": the path alone goes, addressed to the named program.
            std::string &u = r.url;
            const size_t prefix = std::strlen(kApplicationPrefix);
            if (u.compare(prefix, 2, "//") == 0) u.erase(prefix, 2);
            const size_t slash = u.find('/');
            q.url = dup(slash == std::string::npos ? "" : u.substr(slash + 1));
            q.dataPath = dup(r.dataFile);
            q.dataType = dup("");
            q.replyType = dup(kFormRequestType);
        }
        q.actionFlag = host_.embedded() ? 0 : -1;
    }
    bool sent = channel_->send(kAgentIdentifier, rec);
    if (!sent) {
        ZEClearError(0);
        // One more attempt with the same record, which is why it is freed only after this. The
        // error of the first attempt is cleared so that it does not remain registered when the
        // second succeeds.
        sent = channel_->send(kAgentIdentifier, rec);
    }
    ZECFreeEventRecord(0, &rec);
    if (!sent) {
        ZEClearError(0);
        r.state = RequestState::Error;
        return false;
    }
    r.state = RequestState::Sent;
    agentMissingSince_ = 0;
    return true;
}

// Looks only at the head of the queue, so at most one request is under way. Returns false only
// when the head could not go; an empty queue, or a head that still waits, answers true. After a
// failure the request behind it is left for the next call.
bool RequestList::send_next() {
    while (!requests_.empty()) {
        Request &r = *requests_.begin()->second;
        switch (r.state) {
        case RequestState::NotReady:
            host_.report(kMsgRequestNotReady, "");
            return true;
        case RequestState::Sent:
        case RequestState::Done:
            return true; // one request is out: the queue waits for its answer
        case RequestState::Ready:
            if (send(r)) return true;
            [[fallthrough]];
        case RequestState::Error:
            break;
        }
        // A request that could not go is dropped, so the ones after it may still go; a
        // done or replace request takes the whole queue with it.
        host_.report(kMsgCannotContact, kAgentIdentifier);
        // Failure mark, changed mark and host are dealt with before the request is dropped,
        // because r refers into the queue and is gone afterwards.
        request_failed(r);
        restore_modified(r);
        host_.resume_after_request();
        if (r.kind == kRequestDone || r.kind == kRequestReplace) {
            remove_all();
            return false;
        }
        drop(r.number);
        return false;
    }
    return true;
}

// ---- answers ----

bool RequestList::from_agent(const ZECEventRecord &record) {
    if (!record.senderId || !same_ignoring_case(record.senderId, kAgentIdentifier)) return false;
    // The name in a record is the sender's word; the process listening under the name is
    // what the channel vouches for.
    const long pid = channel_->listener_pid(kAgentIdentifier);
    // senderWindow carries the sender's process id here. When nobody listens listener_pid is -1,
    // and the record is ignored.
    return pid > 0 && pid == static_cast<long>(record.senderWindow);
}

// Answers with an acknowledgement of status -1 under the same key, so the sender can match it to
// its request. A reply that cannot be sent only has its error cleared.
void RequestList::refuse(const ZECEventRecord &record) {
    ZECEventRecord *ack = nullptr;
    if (ZECCreateEventRecord(0, &ack) != 0 || !ack) {
        ZEClearError(0);
        return;
    }
    ack->type = ZEC_ACK;
    ack->requestKey = record.requestKey;
    ack->u.ack.status = -1;
    if (record.senderId && !channel_->send(record.senderId, ack)) ZEClearError(0);
    ZECFreeEventRecord(0, &ack);
}

void RequestList::handle_event(const ZECEventRecord &record) {
    ActualOnDebugStringf("CRequestList::HandleEvent type %d key %d", record.type, record.requestKey);
    if (!from_agent(record)) {
        ActualOnDebugStringf("CRequestList::HandleEvent - ignored: not from the URL agent");
        return;
    }
    auto it = requests_.find(record.requestKey);
    if (it == requests_.end()) {
        // The key belongs to no queued request, for instance an answer that came after its request
        // was dropped. The record itself is ignored, but a ready request at the head gets its
        // chance to go.
        if (!send_next()) ActualOnDebugStringf("CRequestList::HandleEvent - the next request failed");
        return;
    }
    Request &r = *it->second;
    switch (record.type) {
    case ZEC_REQUEST: {
        const ZECRequestPart &q = record.u.request;
        // Runs before the request is looked at, so it applies to pings and to refused requests
        // alike. delete_spool_file limits it to files directly in the spool folder.
        if (q.deleteData && q.dataPath && *q.dataPath) delete_spool_file(q.dataPath);
        if (q.url && std::strcmp(q.url, kPingType) == 0) {
            ZECEventRecord *ack = nullptr;
            if (ZECCreateEventRecord(0, &ack) != 0 || !ack) {
                ZEClearError(0);
                host_.report(kMsgPingAckFailed, record.senderId);
                return;
            }
            ack->type = ZEC_ACK;
            ack->requestKey = record.requestKey;
            ack->u.ack.status = 0;
            if (!channel_->send(record.senderId, ack)) ZEClearError(0);
            ZECFreeEventRecord(0, &ack);
            return;
        }
        // Only a result ends a request: any other request is refused and the queued one
        // keeps waiting for its answer.
        host_.report(kMsgUnsupportedRequest, record.senderId);
        // The run is marked failed, yet the request stays queued and the changed mark is not
        // touched; its result can still arrive.
        request_failed(r);
        refuse(record);
        return;
    }
    case ZEC_DISPLAY:
        host_.report(kMsgWrongEvent, "");
        request_failed(r);
        refuse(record);
        return;
    case ZEC_RESULT:
        handle_result(r, record);
        break;
    case ZEC_ACK: {
        // The agent answers a display request with an acknowledgement.
        if (r.kind != kRequestDisplay) return;
        // The acknowledgement's status is wrapped in a result, so a display request ends through
        // the same code as the others.
        ZECEventRecord result{};
        result.type = ZEC_RESULT;
        result.u.result.resultStatus = record.u.ack.status;
        handle_result(r, result);
        break;
    }
    default:
        return;
    }
    // Reached only after a result, or the acknowledgement of a display request; the other cases
    // have returned. The request leaves the queue first, since send_next would otherwise stop at
    // the finished head. r must not be used after this.
    if (r.kind == kRequestDone || r.kind == kRequestReplace) remove_all();
    else drop(r.number);
    if (!send_next()) ActualOnDebugStringf("CRequestList::HandleEvent - the next request failed");
}

// Acts on the outcome of one request but leaves it in the queue; handle_event removes it. Status 0
// is success, and another value marks the run failed and brings the form back to the user.
void RequestList::handle_result(Request &r, const ZECEventRecord &record) {
    const ZECResultPart &res = record.u.result;
    const bool returned = res.resultPath && *res.resultPath;
    // A returned file is opened by a viewer that deletes it afterwards: only files of the
    // spool are taken.
    const bool mayOpen = returned && inside_spool(res.resultPath);
    if (res.resultStatus == 0) {
        // After a success a file is opened only for a mailto link or for the kinds from replace to
        // mail, and only if its type is a form's. After a failure the returned file is opened
        // whatever its type.
        if (mayOpen && ((r.kind == kRequestLink && contains_mailto(r.url)) ||
                        (r.kind >= kRequestReplace && r.kind <= kRequestMail))) {
            if (is_form_type(res.resultType) && !is_nothing_type(res.resultType))
                host_.relaunch(res.resultPath, kRelaunchTemporary);
        }
        if (r.kind == kRequestDone || r.kind == kRequestReplace) {
            // A sent done or replace request ends this form. A viewer in its own window is asked
            // to close, and an embedded one tears down its page. In host mode 3 it either stays,
            // when retain_viewer was on as the request was queued, or tells the host it has
            // closed.
            if (!host_.embedded()) {
                host_.post_close_request();
            } else if (host_.host_mode() != 3) {
                host_.tear_down_page();
            } else if (r.retainViewer) {
                // Sent: the form kept in the page stays as the request left it.
                host_.resume_after_request();
            } else {
                host_.notify_closed();
            }
        }
    } else {
        request_failed(r);
        restore_modified(r);
        host_.resume_after_request();
        if (mayOpen) host_.relaunch(res.resultPath, res.resultFlag ? kRelaunchError : kRelaunchTemporaryError);
    }
    r.state = RequestState::Done;
}

// Ends the head request without an answer, as a failure. Done and replace clear the whole queue;
// after another kind the next request is tried at once. The message is reported even if the queue
// is empty.
void RequestList::fail_active_request() {
    ActualOnDebugStringf("CRequestList::FailActiveRequest");
    if (!requests_.empty()) {
        Request &r = *requests_.begin()->second;
        request_failed(r);
        restore_modified(r);
        host_.resume_after_request();
        if (r.kind == kRequestDone || r.kind == kRequestReplace) {
            remove_all();
        } else {
            drop(r.number);
            send_next();
        }
    }
    host_.report(kMsgErrorOccurred, "");
}

// Needs to be called regularly, since it only notices an absent agent when it runs. The first call
// without a listener stores the time; a later one fails the request once kAgentGoneSeconds have
// passed. A call that finds a listener sets the time back to 0, so short gaps do not add up.
void RequestList::tick(std::time_t now) {
    if (requests_.empty() || requests_.begin()->second->state != RequestState::Sent) {
        agentMissingSince_ = 0;
        return;
    }
    if (channel_->listener_pid(kAgentIdentifier) > 0) {
        agentMissingSince_ = 0;
        return;
    }
    if (agentMissingSince_ == 0) {
        agentMissingSince_ = now;
        return;
    }
    if (now - agentMissingSince_ >= kAgentGoneSeconds) {
        agentMissingSince_ = 0;
        fail_active_request();
    }
}

// ---- mail, display, replace ----

bool RequestList::mail_form(VQSObject form, const std::string &fileName) {
    ActualOnDebugStringf("CFormViewer::MailForm");
    const std::string file = spool_file(host_.default_extension());
    if (file.empty()) {
        host_.report(kMsgTempFile, "");
        return false;
    }
    if (ZFLWriteForm(form, file.c_str(), nullptr, 0) != 0) {
        ZEClearError(0);
        ::unlink(file.c_str());
        host_.report(kMsgTempFile, "");
        return false;
    }
    // The changed mark is stored with the request, but restore_modified acts on it only for done
    // and submit, so a failed mail leaves the mark alone.
    if (add_request(mail_url(fileName), file, "", kRequestMail, host_.is_modified()) != 0) {
        ::unlink(file.c_str());
        host_.report(kMsgCannotContact, kAgentIdentifier);
        return false;
    }
    return send_next();
}

bool RequestList::display_data(const std::string &fileSuffix, const void *data, size_t size) {
    std::string suffix = fileSuffix;
    if (suffix.empty()) {
        const char *s = ZUMIMEFindMIMETypeSuffix(nullptr, nullptr, 0);
        suffix = s ? s : "";
        ZEClearError(0);
    }
    // The suffix becomes part of a file name in the spool: letters and digits only.
    const bool plain = suffix.size() <= kMaxSuffix &&
                       std::all_of(suffix.begin(), suffix.end(), [](char c) {
                           // An empty suffix passes and gives a name without extension, while
                           // "../x" or a suffix of 11 letters fails and no file is created.
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                       });
    const std::string file = plain ? spool_file(suffix) : std::string();
    if (file.empty()) {
        host_.report(kMsgTempFile, "");
        return false;
    }
    // Opens again by name the file spool_file has just created. There is no O_CREAT, so a file
    // that vanished is an error, and O_NOFOLLOW refuses a symbolic link in its place.
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    uint32_t failure = 0;
    if (fd < 0) {
        failure = kMsgOpenFailed;
    } else {
        const char *p = static_cast<const char *>(data);
        size_t left = size;
        while (left > 0) {
            // write may take only part of the data: if 4096 of 10000 bytes go, p moves on by 4096
            // and 5904 are left. An interrupted call is repeated, and a result of 0 counts as a
            // failure, so the loop cannot spin.
            const ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failure = kMsgWriteFailed;
                break;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        // Closing can report a write error that came late. An earlier failure is kept, so the
        // first cause is the one reported.
        if (::close(fd) != 0 && !failure) failure = kMsgCloseFailed;
    }
    if (failure) {
        ::unlink(file.c_str());
        host_.report(failure, "");
        return false;
    }
    // The path goes in as the url and the data file stays empty, so the reference counts do not
    // cover it and dropping a sent request leaves it for the agent.
    if (add_request(file, "", "", kRequestDisplay, host_.is_modified()) != 0) {
        ::unlink(file.c_str());
        host_.report(kMsgCannotContact, kAgentIdentifier);
        return false;
    }
    return send_next();
}

bool RequestList::replace_with_file(const std::string &path) {
    const std::string file = spool_file(host_.default_extension());
    if (file.empty()) return false;
    // The file to open travels as a file URL. The spool file is only the request's data file, and
    // goes from disk when the request is dropped.
    if (add_request(file_url(path), file, "", kRequestReplace, host_.is_modified()) != 0) {
        ::unlink(file.c_str());
        host_.report(kMsgCannotContact, kAgentIdentifier);
        return false;
    }
    return send_next();
}

} // namespace tb::viewer
