// The URL module's mail requests.
#include "mail/mail_request.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "DataPool.h"
#include "DataPoolManager.h"
#include "LocalizationManager.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "framework/report.h"
#include "platform/children.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_util_system.h"
#include "text/text_utils.h"
#include "url/url_module.h"
#include "urlagent/mail/mailto.h"
#include "urlagent/mail/message.h"
#include "urlagent/mail/smtp.h"
#include "urlagent/www/www.h"

extern char **environ;

namespace tb::urlagent {

namespace {

namespace fs = std::filesystem;

constexpr const char *kFormType = "application/vnd.xfdl";
constexpr const char *kMarker = "mailheader";
// The marker the agent writes into the forms it makes: the bundle's mail form declares no
// "custom" namespace, so the option goes without one.
constexpr const char *kMarkerOption = "page1.global.sarvekurl_mailto";
constexpr uint32_t kLabelFormAttached = 1262; // "Your form has been attached"
constexpr uint32_t kLabelDataAttached = 1263; // "Data Has Been Attached"
constexpr int32_t kDataItemCode = 0x2006;

std::string g_folder; // private 0700 folder of the relay's messages, forms and enclosures

bool ensure_folder() {
    if (!g_folder.empty()) return true;
    const char *tmp = ::secure_getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/urlagent-mail-XXXXXX";
    if (!::mkdtemp(pattern.data())) return false;
    g_folder = pattern;
    return true;
}

// A new empty 0600 file in the folder: <prefix>XXXXXX<suffix>.
std::string new_file(const std::string &prefix, const std::string &suffix) {
    if (!ensure_folder()) return "";
    std::string name = g_folder + "/" + prefix + "XXXXXX" + suffix;
    const int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
    if (fd < 0) return "";
    ::close(fd);
    return name;
}

std::string take(char *s) {
    std::string r = s ? s : "";
    cp_freeA(s);
    return r;
}

URLStatusRec *status_of(SarvekInstance *inst) {
    void *data = nullptr;
    if (!inst || ZMGetInstanceData(inst, &data) != 0) return nullptr;
    return static_cast<URLStatusRec *>(data);
}

bool is_form_type(const char *type) {
    const bool r = type && *type && ZUIsFormMIMEType(type) == 0;
    ZEClearError(0);
    return r;
}

std::string default_form_extension() {
    char *ext = nullptr;
    std::string r = "xfdl";
    if (ZUGetDefaultFormExtension(&ext) == 0 && ext) r = ext;
    cp_freeA(ext);
    ZEClearError(0);
    return r;
}

std::string api_text(uint32_t id, const char *fallback) {
    char *text = nullptr;
    if (LocalizationManager_GetString(nullptr, id, &text) == 0 && text) return take(text);
    cp_freeA(text);
    ZEClearError(0);
    return fallback;
}

// ---- the form ----

struct Form {
    VQSObject root = nullptr;
    ~Form() {
        if (root) ZFLDestroy(root);
    }
    std::string value(const char *sid) const {
        char *lit = nullptr;
        const std::string ref = std::string("page1.") + sid + ".value";
        if (ZFLGetLiteralByRef(root, ref.c_str(), 0, &lit) != 0) {
            ZEClearError(0);
            return "";
        }
        return lit ? lit : ""; // the node keeps its literal
    }
    bool set(const char *sid, const std::string &v) {
        const std::string ref = std::string("page1.") + sid + ".value";
        return ZFLSetLiteralByRef(root, ref.c_str(), 0, v.c_str()) == 0;
    }
    std::string marker() const {
        for (const char *ref : {"page1.global.custom:sarvekurl_mailto", "page1.global.custom:sarvekurlmailto",
                                kMarkerOption}) {
            char *lit = nullptr; // kept by the node
            if (ZFLGetLiteralByRef(root, ref, 0, &lit) == 0 && lit && *lit) return lit;
            ZEClearError(0);
        }
        return "";
    }
};

std::string option_of(VQSObject item, const char *option) {
    char *lit = nullptr;
    if (ZFLGetLiteralByRef(item, option, 0, &lit) != 0) {
        ZEClearError(0);
        return "";
    }
    return lit ? lit : ""; // kept by the node
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The enclosures: the data items of the group "enclosures", in order.
bool read_enclosures(const Form &form, std::vector<mail::Enclosure> *out) {
    VQSObject node = ZFLDereference(form.root, "page1.global", 0, 0x20000);
    ZEClearError(0);
    while (node) {
        node = ZFLDereference(node, "enclosures", 0, 0x40000);
        ZEClearError(0);
        if (!node) break;
        if (ZFLGetRefCode(node) != kDataItemCode) continue;
        const std::string file = new_file("enclosure_", ".bin");
        if (file.empty() || ZFLExtractFile(node, file.c_str()) != 0) {
            if (!file.empty()) ::unlink(file.c_str());
            return false;
        }
        mail::Enclosure e;
        e.data = read_file(file);
        ::unlink(file.c_str());
        e.mimeType = option_of(node, "mimetype");
        e.fileName = option_of(node, "filename");
        out->push_back(std::move(e));
    }
    return true;
}

// ---- the transfer ----

int16_t mail_trigger(SarvekInstance *inst, VQSObject, const char *, VQSObject outPool, char **outType);

struct MailRecord : TransferRecord {
    SarvekInstance *inst = nullptr;
    uint64_t post = 0;
    std::string messageFile;
    std::string bccAddress, bccMessageFile; // the second transfer, when there is one
    bool ended = false;
    www::Outcome outcome;
    ~MailRecord() override {
        if (post && http_engine()) http_engine()->cancel(post);
        for (const std::string *f : {&messageFile, &bccMessageFile})
            if (!f->empty()) ::unlink(f->c_str());
    }
    void release(SarvekInstance *, int16_t) override { delete this; }

    bool start(const std::string &address, const std::string &file, std::string *error) {
        www::Engine *engine = http_engine();
        if (!engine) return false;
        ended = false;
        www::PostRequest req;
        req.url = address;
        req.bodyFile = file;
        req.contentType = "message/rfc822";
        // The request's row shows the relay's progress as it does a post's.
        ensure_status_row(inst);
        SarvekInstance *owner = inst;
        const std::string relay = mail::SMTP_getSMTPHostName();
        auto progress = [owner, relay](www::Step step, int64_t done, int64_t total) {
            show_post_progress(owner, relay, total, step, done, total);
        };
        post = engine->post(
            req, progress, {},
            [this](const www::Outcome &o) {
                post = 0;
                outcome = o;
                ended = true;
                ZMTriggerInstance(inst);
            },
            error);
        return post != 0;
    }
};

MailRecord *record_of(SarvekInstance *inst) {
    URLStatusRec *s = status_of(inst);
    return s ? dynamic_cast<MailRecord *>(s->transfer) : nullptr;
}

int16_t mail_trigger(SarvekInstance *inst, VQSObject, const char *, VQSObject outPool, char **outType) {
    MailRecord *rec = record_of(inst);
    if (!rec || !outPool || !outType) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocMailTo, TB_MSG_CALL_FAILED);
        return -1;
    }
    if (!rec->ended) return 0;
    if (!rec->outcome.ok) {
        register_error(__FILE__, __LINE__, TB_ERRKIND_NEW, static_cast<int32_t>(rec->outcome.httpStatus), kLocMailTo,
                       TB_MSG_OS_ERROR, rec->outcome.errorName.c_str());
        return -1;
    }
    if (!rec->bccAddress.empty()) {
        // The first transfer went well: now the Bcc addresses alone.
        const std::string address = rec->bccAddress, file = rec->bccMessageFile;
        rec->bccAddress.clear();
        ::unlink(rec->messageFile.c_str());
        rec->messageFile = file;
        rec->bccMessageFile.clear();
        std::string error;
        if (!rec->start(address, file, &error)) {
            ZM_REPORT_TEXT(TB_ERRKIND_CALL, -1, kLocMailTo, TB_MSG_CALL_FAILED, error.c_str());
            return -1;
        }
        ZMSetInstanceComplete(inst, -1);
        return 0;
    }
    cp_freeA(*outType);
    *outType = cp_strdupA(kTypeNothing);
    ZMSetInstanceComplete(inst, 0);
    return 0;
}

// Writes one message; "" on failure (registered).
std::string write_message(const Form &form, bool withBcc) {
    mail::MessageParts parts;
    const char *from = mail::SMTP_getMailerAddress();
    parts.from = from ? from : "";
    parts.to = form.value("TO_FIELD");
    parts.cc = form.value("CC_FIELD");
    parts.bcc = form.value("BCC_FIELD");
    parts.withBcc = withBcc;
    parts.subject = form.value("SUBJECT_FIELD");
    parts.text = form.value("MESSAGE_FIELD");
    parts.when = std::time(nullptr);
    if (!read_enclosures(form, &parts.enclosures)) {
        ZM_REPORT(TB_ERRKIND_CALL, -1, kLocBuildMessage, TB_MSG_CALL_FAILED);
        return "";
    }
    std::string bytes, why;
    switch (mail::build_message(parts, &bytes, &why)) {
    case mail::BuildError::none: break;
    case mail::BuildError::noRecipient: ZM_REPORT(TB_ERRKIND_NEW, 0, kLocBuildMessage, kMsgNoMailTo); return "";
    default:
        ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocBuildMessage, kMsgBadMailto, why.empty() ? nullptr : why.c_str());
        return "";
    }
    const std::string file = new_file("message_", ".tmp");
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (file.empty() || !out) {
        ZM_REPORT_TEXT(TB_ERRKIND_OS, errno, kLocBuildMessage, TB_MSG_OS_ERROR, "message");
        if (!file.empty()) ::unlink(file.c_str());
        return "";
    }
    return file;
}

std::string no_space(std::string s) {
    std::vector<char> buf(s.begin(), s.end());
    buf.push_back(0);
    SarvekURLStripWhitespace(buf.data());
    return buf.data();
}

std::string commas(std::string s) {
    for (char &c : s)
        if (c == ';') c = ',';
    return s;
}

// Sends a filled mail form: To and Cc now, Bcc after.
int16_t send_form(SarvekInstance *inst, const Form &form, char **respType) {
    URLStatusRec *status = status_of(inst);
    if (!status) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocMailTo, TB_MSG_CALL_FAILED);
        return -1;
    }
    const std::string to = form.value("TO_FIELD"), cc = form.value("CC_FIELD"), bcc = form.value("BCC_FIELD");
    auto rec = std::make_unique<MailRecord>();
    rec->inst = inst;
    rec->messageFile = write_message(form, false);
    if (rec->messageFile.empty()) return -1;
    if (!no_space(bcc).empty()) {
        rec->bccMessageFile = write_message(form, true);
        if (rec->bccMessageFile.empty()) return -1;
        rec->bccAddress = no_space(commas("mailto:" + bcc));
    }
    std::string address = "mailto:" + to;
    if (!cc.empty()) address += "," + cc;
    address = no_space(commas(address));
    if (status->transfer) {
        TransferRecord *old = status->transfer;
        status->transfer = nullptr;
        old->release(inst, 0);
    }
    std::string error;
    if (!rec->start(address, rec->messageFile, &error)) {
        ZM_REPORT_TEXT(TB_ERRKIND_CALL, -1, kLocMailTo, TB_MSG_CALL_FAILED, error.c_str());
        return -1;
    }
    status->transfer = rec.release();
    ZMSetTriggerEntryPoint(inst, &mail_trigger);
    ZMSetInstanceComplete(inst, -1);
    cp_freeA(*respType);
    *respType = cp_strdupA(kTypeNothing);
    return 0;
}


} // namespace

namespace {

// The mail preferences: relay and sender set for the SMTP client; the enclosure name.
bool read_mail_preferences(std::string *attachmentName) {
    const std::optional<std::string> host = read_pref(kPrefMailHost);
    if (!host || host->empty()) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocMailTo, kMsgFillPreferences);
        return false;
    }
    mail::SMTP_setSMTPHost(host->c_str());
    const std::optional<std::string> from = read_pref(kPrefReturnAddress);
    if (!from || from->empty()) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocMailTo, kMsgFillPreferences);
        return false;
    }
    mail::SMTP_setMailerAddress(from->c_str());
    *attachmentName = read_pref(kPrefAttachmentName).value_or("");
    return true;
}

// Encloses the request's input file in the mail form; returns the new data item.
VQSObject enclose_request_data(SarvekInstance *inst, Form &form, const char *type, const std::string &defaultName) {
    const bool isForm = is_form_type(type);
    const std::string name =
        !defaultName.empty() ? defaultName : isForm ? "enclform." + default_form_extension() : std::string("enclform");
    const std::string label = isForm ? api_text(kLabelFormAttached, "Your form has been attached")
                                     : api_text(kLabelDataAttached, "Data Has Been Attached");
    char *in = nullptr;
    ZMGetInputFilePath(inst, &in);
    const std::string input = take(in);
    VQSObject page = ZFLDereference(form.root, "page1", 0, 0x60000);
    VQSObject item = page && !input.empty()
                         ? ZFLEncloseFile(page, input.c_str(), type && *type ? type : "application/octet-stream",
                                          "enclosures", nullptr)
                         : nullptr;
    if (!item || ZFLSetLiteralByRef(item, "filename", 0, name.c_str()) != 0 || !form.set("ENCLOSURE_LABEL", label)) {
        ZM_REPORT(TB_ERRKIND_CALL, -1, kLocMailTo, TB_MSG_CALL_FAILED);
        return nullptr;
    }
    return item;
}

bool write_form(const Form &form, VQSObject pool) {
    return ZFLWriteFormPool(form.root, pool, nullptr, 0) == 0;
}

} // namespace

int16_t SarvekURLMailTo(SarvekInstance *inst, const std::string &address, VQSObject reqPool, const char *reqType,
                        VQSObject respPool, char **respType) {
    if (!inst || address.empty() || !respPool || !respType) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocMailTo, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    std::string attachmentName;
    if (!read_mail_preferences(&attachmentName)) return -1;
    // A filled mail form is sent as it stands.
    if (reqPool && is_form_type(reqType)) {
        Form form;
        DPSeek(reqPool, 0, SEEK_SET);
        form.root = ZFLReadFormPool(reqPool, 8);
        // Data that does not read as a form is enclosed like any other.
        if (form.root && form.marker() == kMarker) return send_form(inst, form, respType);
        ZEClearError(0);
    }
    // Else the mail form is made.
    Form form;
    form.root = ZFLGetFormFromResource(kMailFormResource);
    if (!form.root) {
        ZM_REPORT(TB_ERRKIND_CALL, -1, kLocMailTo, TB_MSG_CALL_FAILED);
        return -1;
    }
    VQSObject enclosure = nullptr;
    if (reqPool) {
        enclosure = enclose_request_data(inst, form, reqType, attachmentName);
        if (!enclosure) return -1;
    }
    mail::MailtoFields fields;
    std::string why;
    switch (mail::parse_mailto(address, &fields, &why)) {
    case mail::MailtoError::none: break;
    default:
        ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocMailTo, kMsgBadMailto, why.empty() ? nullptr : why.c_str());
        return -1;
    }
    bool ok = true;
    if (fields.given & mail::kGivenTo) ok = ok && form.set("TO_FIELD", fields.to);
    if (fields.given & mail::kGivenCc) ok = ok && form.set("CC_FIELD", fields.cc);
    if (fields.given & mail::kGivenBcc) ok = ok && form.set("BCC_FIELD", fields.bcc);
    if (fields.given & mail::kGivenSubject) ok = ok && form.set("SUBJECT_FIELD", fields.subject);
    if (fields.given & mail::kGivenBody) ok = ok && form.set("MESSAGE_FIELD", fields.body);
    if (enclosure && fields.hasFileName) ok = ok && ZFLSetLiteralByRef(enclosure, "filename", 0, fields.fileName.c_str()) == 0;
    // The form says it is a mail form, so that its send button comes back to be sent.
    ok = ok && ZFLSetLiteralByRef(form.root, kMarkerOption, 0, kMarker) == 0;
    if (!ok) {
        ZM_REPORT(TB_ERRKIND_CALL, -1, kLocMailTo, TB_MSG_CALL_FAILED);
        return -1;
    }
    if (fields.given == mail::kGivenAll) return send_form(inst, form, respType);
    // The form is the answer, for the user to complete.
    char *formType = nullptr;
    const std::string type = ZUGetDefaultFormMIMEType(&formType) == 0 && formType ? take(formType) : kFormType;
    ZEClearError(0);
    if (!write_form(form, respPool)) {
        ZM_REPORT(TB_ERRKIND_CALL, -1, kLocMailTo, TB_MSG_CALL_FAILED);
        return -1;
    }
    cp_freeA(*respType);
    *respType = cp_strdupA(type.c_str());
    return 0;
}

} // namespace tb::urlagent

// ---- the user's mail program ----

namespace tb::urlagent {

namespace {

std::string &mail_program() {
    static std::string p = "xdg-email";
    return p;
}

int16_t program_trigger(SarvekInstance *inst, VQSObject, const char *, VQSObject outPool, char **outType);

struct ProgramRecord;
std::vector<ProgramRecord *> g_running;

struct ProgramRecord : TransferRecord {
    SarvekInstance *inst = nullptr;
    std::string address, attachment;
    pid_t pid = -1;
    int pidfd = -1;
    bool ended = false;
    int status = 0;
    ProgramRecord() { g_running.push_back(this); }
    ~ProgramRecord() override {
        std::erase(g_running, this);
        if (pidfd >= 0) ::close(pidfd);
        // A program still open is the user's; it is reaped whenever it ends.
        if (!ended && pid > 0) platform::reap_when_ended(pid);
    }
    void release(SarvekInstance *, int16_t) override { delete this; }
    void check() {
        if (ended) return;
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) != pid) return;
        ended = true;
        status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        ZMTriggerInstance(inst);
    }
};

// The attachment's name by the request's type and the preference.
std::string attachment_name(const char *type) {
    if (type && cp_stricmpA(type, "application/xml") == 0) return "Data.xml";
    std::string name = read_pref(kPrefAttachmentName).value_or("");
    if (name.empty()) name = is_form_type(type) ? "enclform." + default_form_extension() : "enclform";
    return name;
}

// The attachments handed to the user's mail program: one 0700 folder per mail, holding
// the 0600 file, in a 0700 folder of the agent's in the user's own folder. The mail
// program may read the file whenever the person sends the mail, long after this agent
// has ended, so a file stays until it is a day old and a later start removes it.
constexpr const char *kAttachmentFolders[] = {"Tamberly", "Viewer 6.5", "mail-attachments"};
constexpr std::time_t kAttachmentLifetime = 24 * 60 * 60;
// Tries at a free name for a mail's folder before giving up (six letters or digits each).
constexpr int kAttachmentFolderTries = 100;

// A folder opened (without following a link) and the path it was checked under.
struct OpenFolder {
    int fd = -1;
    std::string path;
    OpenFolder() = default;
    OpenFolder(const OpenFolder &) = delete;
    OpenFolder &operator=(const OpenFolder &) = delete;
    ~OpenFolder() {
        if (fd >= 0) ::close(fd);
    }
};

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "0%03o", static_cast<unsigned>(mode & 0777));
    return text;
}

// One level of the attachments' folder in `parent`, opened as a folder without following
// a link (made 0700 first with `make`), so that what is checked is what is used. It must
// be this user's and writable by nobody else; the last level (`alone`) must be open to
// nobody else at all (0700). Another user who could rename or write a level could put a
// file of their own in place of the attachment before the person sends the mail. False
// with *why naming the folder.
bool open_attachment_level(int parent, const char *name, bool make, bool alone, OpenFolder *out, std::string *why) {
    const std::string path = out->path + "/" + name;
    if (make && ::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) {
        const int e = errno;
        if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            *why = path + " is a symbolic link, not a folder of this user's";
        else
            *why = path + ": " + std::strerror(e);
        return false;
    }
    if (out->fd >= 0) ::close(out->fd);
    out->fd = fd;
    out->path = path;
    if (::fstat(fd, &st) != 0) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        *why = path + " belongs to another user (uid " + std::to_string(st.st_uid) + "), not to this one";
        return false;
    }
    if ((st.st_mode & (alone ? 077 : 022)) != 0) {
        const std::string mode = "(mode " + mode_text(st.st_mode) + ")";
        *why = alone ? path + " is open to other users " + mode + ", not this user's alone (0700)"
                     : path + " may be written by other users " + mode;
        return false;
    }
    return true;
}

// The attachments' folder, <user folder>/Tamberly/Viewer 6.5/mail-attachments, opened
// level by level from the user's folder (with `make`, the levels made 0700 when missing),
// each level checked as above; false with *why when it cannot be used.
bool open_attachments_folder(bool make, OpenFolder *out, std::string *why) {
    char *folder = nullptr;
    if (ZUGetUserFolder(&folder) != 0 || !folder) {
        cp_freeA(folder);
        ZEClearError(0);
        *why = "the user's folder is not available";
        return false;
    }
    out->path = take(folder);
    // The user's folder is the user's choice (it may be reached through a link).
    out->fd = ::open(out->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (out->fd < 0) {
        *why = out->path + ": " + std::strerror(errno);
        return false;
    }
    const size_t levels = std::size(kAttachmentFolders);
    for (size_t i = 0; i < levels; ++i)
        if (!open_attachment_level(out->fd, kAttachmentFolders[i], make, i + 1 == levels, out, why)) return false;
    return true;
}

// The longest file name the folder's file system takes.
size_t name_limit(int folder) {
    const long limit = ::fpathconf(folder, _PC_NAME_MAX);
    return limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
}

// A new folder of its own for one mail in the attachments' folder (0700, six random
// letters or digits), opened; its name in *name. -1 with *error (errno).
int new_mail_folder(const OpenFolder &folder, std::string *name, int *error) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < kAttachmentFolderTries; ++attempt) {
        unsigned char bytes[6];
        if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
            *error = errno ? errno : EIO;
            return -1;
        }
        name->clear();
        for (unsigned char b : bytes) *name += kChars[b % (sizeof kChars - 1)];
        if (::mkdirat(folder.fd, name->c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            *error = errno;
            return -1;
        }
        const int fd = ::openat(folder.fd, name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            *error = errno;
            ::unlinkat(folder.fd, name->c_str(), AT_REMOVEDIR);
        }
        return fd;
    }
    *error = EEXIST;
    return -1;
}

// Writes the pool, from its start, to fd; 0, or the errno of the failing write (-1 when
// the pool could not be read).
int write_pool(VQSObject pool, int fd) {
    DPSeek(pool, 0, SEEK_SET);
    std::vector<char> buf(65536);
    for (;;) {
        const int32_t n = DPRead(buf.data(), 1, static_cast<int32_t>(buf.size()), pool);
        if (n < 0) return -1;
        if (n == 0) return 0;
        for (int32_t done = 0; done < n;) {
            const ssize_t w = ::write(fd, buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return w < 0 ? errno : EIO;
            done += static_cast<int32_t>(w);
        }
    }
}

// The request's data as a 0600 file of that name in a new folder of its own in the
// attachments' folder, written through the folders as opened; its path, or "" with *why
// and *error (errno, or -1 when the data could not be read) on failure, nothing left.
std::string write_attachment(const OpenFolder &folder, const std::string &name, VQSObject data, std::string *why,
                             int *error) {
    std::string sub;
    const int subfd = new_mail_folder(folder, &sub, error);
    if (subfd < 0) {
        *why = folder.path + ": " + std::strerror(*error);
        return "";
    }
    const std::string path = folder.path + "/" + sub + "/" + name;
    const int fd = ::openat(subfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    *error = fd < 0 ? errno : write_pool(data, fd);
    if (fd >= 0 && ::close(fd) != 0 && *error == 0) *error = errno;
    if (*error != 0) {
        *why = *error < 0 ? "the request's data could not be read"
                          : "the attachment could not be written in " + folder.path + ": " + std::strerror(*error);
        if (fd >= 0) ::unlinkat(subfd, name.c_str(), 0);
        ::unlinkat(folder.fd, sub.c_str(), AT_REMOVEDIR);
    }
    ::close(subfd);
    return *error == 0 ? path : "";
}

// An attachment nobody is to read: the file and its folder.
void remove_attachment(const std::string &path) {
    if (path.empty()) return;
    ::unlink(path.c_str());
    ::rmdir(path.substr(0, path.rfind('/')).c_str());
}

// The kernel's limits on what a program is started with (execve): one argument of at most
// 32 pages (MAX_ARG_STRLEN), all arguments and the environment with their pointers within
// ARG_MAX. xdg-email hands its URL on with the attachment's path added, percent-encoded
// ("&attach=" and up to three bytes a byte), so that room is kept in both.
constexpr size_t kArgumentPages = 32;

// Why the mail program cannot be started with these arguments, or "".
std::string command_line_fault(const std::vector<std::string> &argv, const std::string &attachment) {
    const long page = ::sysconf(_SC_PAGESIZE);
    const size_t perArgument = static_cast<size_t>(page > 0 ? page : 4096) * kArgumentPages;
    const size_t added = attachment.empty() ? 0 : std::strlen("&attach=") + 3 * attachment.size();
    const size_t url = argv.empty() ? 0 : argv.back().size() + added + 1;
    size_t total = added;
    for (const std::string &a : argv) total += a.size() + 1 + sizeof(char *);
    for (char **e = environ; *e; ++e) total += std::strlen(*e) + 1 + sizeof(char *);
    const long most = ::sysconf(_SC_ARG_MAX);
    const std::string refused = "the message is too long for the mail program's command line: ";
    if (url > perArgument)
        return refused + "its fields take " + std::to_string(url) + " bytes, one argument at most " +
               std::to_string(perArgument);
    if (most > 0 && total > static_cast<size_t>(most))
        return refused + "with the environment it takes " + std::to_string(total) + " bytes, at most " +
               std::to_string(most);
    return "";
}

} // namespace

void set_mail_program(const std::string &program) { mail_program() = program.empty() ? "xdg-email" : program; }

bool mail_program_arguments(const std::string &address, const std::string &attachment, std::vector<std::string> *argv,
                            std::string *why) {
    mail::ProgramMail m;
    if (!mail::read_program_mail(address, &m, why)) return false;
    // The fields go in one mailto URL that holds nothing the program's shell reads as an
    // escape; the attachment (a path of the agent's own, its name made of safe characters)
    // goes as the file xdg-email checks and attaches.
    if (!attachment.empty()) {
        const std::string fault = mail::attachment_path_fault(attachment);
        if (!fault.empty()) {
            if (why) *why = "the attachment's path cannot go to the mail program: " + fault;
            return false;
        }
    }
    argv->assign({mail_program(), "--utf8"});
    if (!attachment.empty()) argv->insert(argv->end(), {"--attach", attachment});
    argv->push_back(mail::program_mailto(m));
    // Refused here rather than by the start (E2BIG), with what the person can act on.
    const std::string tooLong = command_line_fault(*argv, attachment);
    if (!tooLong.empty()) {
        if (why) *why = tooLong;
        return false;
    }
    return true;
}

void mail_wait_set(std::vector<pollfd> &fds, int *) {
    for (const ProgramRecord *r : g_running)
        if (!r->ended && r->pidfd >= 0) fds.push_back(pollfd{r->pidfd, POLLIN, 0});
}

void mail_on_ready(const std::vector<pollfd> &fds) {
    for (const pollfd &p : fds) {
        if (!p.revents) continue;
        for (ProgramRecord *r : std::vector<ProgramRecord *>(g_running))
            if (r->pidfd == p.fd) r->check();
    }
}

namespace {

int16_t program_trigger(SarvekInstance *inst, VQSObject, const char *, VQSObject outPool, char **outType) {
    URLStatusRec *s = status_of(inst);
    auto *rec = s ? dynamic_cast<ProgramRecord *>(s->transfer) : nullptr;
    if (!rec || !outPool || !outType) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocMailProgram, TB_MSG_CALL_FAILED);
        return -1;
    }
    if (!rec->ended) return 0;
    const int status = rec->status;
    const std::string address = rec->address;
    if (status == 3) {
        // The desktop has no mail program to offer (nobody reads the attachment): the
        // relay's way.
        remove_attachment(rec->attachment);
        s->transfer = nullptr;
        rec->release(inst, 0);
        // Complete unless the relay's way starts a transfer of its own.
        ZMSetInstanceComplete(inst, 0);
        return transfers().send_smtp_mail(inst, address);
    }
    if (status != 0) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocMailProgram, kMsgMailFailed);
        return -1;
    }
    cp_freeA(*outType);
    *outType = cp_strdupA(kTypeNothing);
    ZMSetInstanceComplete(inst, 0);
    return 0;
}

} // namespace

// The agent's own files of the relay's way (messages, forms, enclosures) go with it; the
// attachments handed to the mail program stay (remove_old_mail_attachments).
MailTransfers::~MailTransfers() {
    std::error_code ec;
    if (!g_folder.empty()) fs::remove_all(g_folder, ec);
    g_folder.clear();
}

int16_t MailTransfers::send_smtp_mail(SarvekInstance *inst, const std::string &address) {
    if (!inst) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocMailTo, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    return SarvekURLMailTo(inst, address, inst->inputPool,
                           inst->inputContentType.empty() ? nullptr : inst->inputContentType.c_str(), inst->outputPool,
                           &inst->outputContentType);
}

int16_t MailTransfers::send_mapi_mail(SarvekInstance *inst, const std::string &address) {
    URLStatusRec *status = status_of(inst);
    if (!inst || !status) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocMailProgram, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    const char *type = inst->inputContentType.empty() ? nullptr : inst->inputContentType.c_str();
    mail::ProgramMail a;
    std::string why;
    if (!mail::read_program_mail(address, &a, &why)) {
        ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocMailProgram, kMsgBadMailto, why.c_str());
        return -1;
    }
    // The attachment outlives this agent: the mail program reads it when the person sends
    // the mail, which may be long after xdg-email has returned.
    std::string attachment;
    if (inst->inputPool) {
        OpenFolder folder;
        if (!open_attachments_folder(true, &folder, &why)) {
            ZM_REPORT_TEXT(TB_ERRKIND_OS, 0, kLocMailProgram, TB_MSG_OS_ERROR, why.c_str());
            return -1;
        }
        // A name longer than the file system takes is shortened, its suffix kept.
        const std::string name = mail::shorten_file_name(
            mail::attachment_file_name(a.fileName.empty() ? attachment_name(type) : a.fileName),
            name_limit(folder.fd));
        // What the mail program is handed holds nothing it reads as its own syntax.
        const std::string fault = mail::attachment_path_fault(folder.path + "/XXXXXX/" + name);
        if (!fault.empty()) {
            why = "the attachment's path " + folder.path + "/" + name + " cannot go to the mail program: " + fault;
            ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocMailProgram, kMsgBadMailto, why.c_str());
            return -1;
        }
        int error = 0;
        attachment = write_attachment(folder, name, inst->inputPool, &why, &error);
        if (attachment.empty()) {
            ZM_REPORT_TEXT(error < 0 ? TB_ERRKIND_CALL : TB_ERRKIND_OS, error, kLocMailProgram,
                           error < 0 ? TB_MSG_CALL_FAILED : TB_MSG_OS_ERROR, why.c_str());
            return -1;
        }
    }
    std::vector<std::string> args;
    if (!mail_program_arguments(address, attachment, &args, &why)) {
        remove_attachment(attachment);
        ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocMailProgram, kMsgBadMailto, why.c_str());
        return -1;
    }
    std::vector<char *> argv;
    for (std::string &s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int e = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (e != 0) remove_attachment(attachment);
    if (e == ENOENT) return send_smtp_mail(inst, address); // no mail program here
    if (e == E2BIG) {
        why = "the message is too long for the mail program's command line";
        ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, kLocMailProgram, kMsgBadMailto, why.c_str());
        return -1;
    }
    if (e != 0) {
        ZM_REPORT_TEXT(TB_ERRKIND_OS, e, kLocMailProgram, TB_MSG_OS_ERROR, args[0].c_str());
        return -1;
    }
    auto rec = std::make_unique<ProgramRecord>();
    rec->inst = inst;
    rec->address = address;
    rec->attachment = attachment;
    rec->pid = pid;
    rec->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (rec->pidfd < 0) {
        ZM_REPORT_TEXT(TB_ERRKIND_OS, errno, kLocMailProgram, TB_MSG_OS_ERROR, "pidfd_open");
        return -1;
    }
    ::fcntl(rec->pidfd, F_SETFD, FD_CLOEXEC);
    if (status->transfer) {
        TransferRecord *old = status->transfer;
        status->transfer = nullptr;
        old->release(inst, 0);
    }
    status->transfer = rec.release();
    ZMSetTriggerEntryPoint(inst, &program_trigger);
    ZMSetInstanceComplete(inst, -1);
    return 0;
}

void remove_old_mail_attachments() {
    std::string why;
    OpenFolder folder;
    if (!open_attachments_folder(false, &folder, &why)) return;
    const int dfd = folder.fd;
    DIR *top = ::fdopendir(folder.fd);
    if (!top) return;
    folder.fd = -1; // the listing owns it now
    struct stat st {};
    const std::time_t limit = std::time(nullptr) - kAttachmentLifetime;
    std::vector<std::string> folders;
    while (const dirent *e = ::readdir(top)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || ::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode))
            continue;
        folders.push_back(name);
    }
    for (const std::string &name : folders) {
        // A mail's folder is old when its files are: the newest of them (or the folder
        // itself when it holds none) was last written a day ago or more.
        if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
        const int sub = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        DIR *d = ::fdopendir(sub);
        if (!d) {
            ::close(sub);
            continue;
        }
        std::time_t newest = st.st_mtime;
        bool files = false, onlyFiles = true;
        std::vector<std::string> entries;
        while (const dirent *e = ::readdir(d)) {
            const std::string entry = e->d_name;
            if (entry == "." || entry == "..") continue;
            struct stat es {};
            if (::fstatat(sub, entry.c_str(), &es, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(es.st_mode)) {
                onlyFiles = false; // not a folder of the agent's making: left alone
                break;
            }
            newest = files ? std::max(newest, es.st_mtime) : es.st_mtime;
            files = true;
            entries.push_back(entry);
        }
        if (onlyFiles && newest <= limit) {
            for (const std::string &entry : entries) ::unlinkat(sub, entry.c_str(), 0);
            ::unlinkat(dfd, name.c_str(), AT_REMOVEDIR);
        }
        ::closedir(d);
    }
    ::closedir(top);
}

bool MailTransfers::network_idle() { return g_running.empty() && HttpTransfers::network_idle(); }

} // namespace tb::urlagent
