// The form document.
#include "form_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <sstream>

#include "Config.h"
#include "ConfigManager.h"
#include "DataPool.h"
#include "LocalizationManager.h"
#include "DataPoolManager.h"
#include "tamberly/datapool_functions.h"
#include "XFDL.h"
#include "app/command_line.h"
#include "app/startup_files.h"
#include "items/node_access.h"
#include "formNodeP.h"
#include "platform/ascii.h"
#include "platform/places.h"
#include "platform/utf.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/tb_messages.h"
#include "viewer_system.h"
#include "viewerkit/format.h"
#include "viewerkit/messages.h"

namespace tb::viewer {
namespace {

constexpr int32_t kMsgSignaturesInvalid = 8072;
constexpr int32_t kMsgSignaturesUnverified = 8078;
// The extra texts of a signature check whose call failed: the name of the call.
constexpr uint32_t kMsgStatusCallFailed = 8079; // "ZFLGetSignatureVerificationStatus() failed"
constexpr uint32_t kMsgVerifyCallFailed = 8080; // "ZFLVerifyAllSignatures() failed"
// API messages of a file the viewer does not read.
constexpr int32_t kMsgOpenFailed = 115;     // "Unable to open file."
constexpr int32_t kMsgNotRegularFile = 341; // "%s: not a regular file"

// What a reference names for ZFLDereference.
constexpr uint32_t kItemReference = 0x20000;
constexpr uint32_t kOptionReference = 0x10000;
constexpr int32_t kPrefsFormResource = 10005;
// How much of a file is read to find the version its root declares.
constexpr size_t kSniffBytes = 65536;

std::string literal(VQSObject node, const char *reference) {
    char *text = nullptr;
    if (ZFLGetLiteralByRefEx(node, nullptr, reference, 0, kLiteralCharSet, nullptr, &text) != 0 || !text) {
        ZEClearError(0);
        return "";
    }
    std::string s = text;
    cp_freeA(text);
    return s;
}

bool has_value(VQSObject node, const char *reference, std::string *out) {
    char *text = nullptr;
    if (ZFLGetLiteralByRefEx(node, nullptr, reference, 0, kLiteralCharSet, nullptr, &text) != 0 || !text) {
        ZEClearError(0);
        return false;
    }
    *out = text;
    cp_freeA(text);
    return true;
}

// The text of an API message ("" when the bundles have none).
std::string api_text(int32_t message) {
    char *text = nullptr;
    if (LocalizationManager_GetString(nullptr, static_cast<uint32_t>(message), &text) != 0 || !text) {
        cp_freeA(text);
        ZEClearError(0);
        return "";
    }
    std::string s = text;
    cp_freeA(text);
    return s;
}

// Registers why the viewer itself refused a file, and makes it the failure's reason: the
// message with the file's name, and the system's text of an error code (errno, 0 none) or
// a note.
void refuse_file(FormDocument::Failure *failure, int code, int32_t message, const std::string &path,
                 const std::string &note = "") {
    std::string text = api_text(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.find("%s") != std::string::npos) text = format_text(text, {std::string_view(path)});
    else text = path + ": " + text;
    if (code != 0) text += " (" + std::string(std::strerror(code)) + ")";
    text += note;
    // The record holds the whole text (its message's "%s" is filled here).
    ZERegisterStrErrorEx(nullptr, __FILE__, "", __LINE__, TB_ERRKIND_NEW, 0, static_cast<int32_t>(kMsgErrorTitle),
                         static_cast<int32_t>(msg::kExtraIsMessage), text.c_str());
    failure->reason = text;
}

// What a refusal of a file over the bound adds to its text.
std::string too_large_note() { return " (more than " + std::to_string(kMaxFormFileBytes) + " bytes)"; }

// Reads the whole of a regular file: opened without waiting (a FIFO without a writer, a
// device or a folder is refused at once, never waited on), then read from that descriptor,
// so the file checked is the file read. `removeOnceOpen`: the name goes as soon as the file
// is open (its bytes are still read through the descriptor), so a run that ends during the
// read leaves nothing behind. False with the refusal registered.
bool read_regular_file(const std::string &path, std::string *bytes, FormDocument::Failure *failure,
                       bool removeOnceOpen) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0 && removeOnceOpen) remove_temporary(path);
    if (fd < 0) {
        refuse_file(failure, errno, kMsgOpenFailed, path);
        return false;
    }
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        refuse_file(failure, errno, kMsgOpenFailed, path);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        refuse_file(failure, 0, kMsgNotRegularFile, path);
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxFormFileBytes) {
        refuse_file(failure, 0, TB_MSG_OUT_OF_MEMORY, path, too_large_note());
        return false;
    }
    bytes->clear();
    bytes->reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            refuse_file(failure, errno, kMsgOpenFailed, path);
            return false;
        }
        if (n == 0) break;
        // A file that grows while it is read is still held to the bound.
        if (bytes->size() + static_cast<size_t>(n) > kMaxFormFileBytes) {
            refuse_file(failure, 0, TB_MSG_OUT_OF_MEMORY, path, too_large_note());
            return false;
        }
        bytes->append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// The form in the bytes, read as the reader reads a file; null with its errors registered.
VQSObject read_form_bytes(const std::string &bytes) {
    void *buffer = const_cast<char *>(bytes.data());
    VQSObject pool = DPOpenMem(&buffer, static_cast<int32_t>(bytes.size()), "rb");
    if (!pool) return nullptr;
    VQSObject form = ZFLReadFormPool(pool, kInteractiveRead);
    DPClose(&pool);
    return form;
}

using tb::platform::one_line;

// The reader's text of a failure with the file it read named: the reader read the file's
// bytes from memory, so its own text names no file.
std::string naming_the_file(const std::string &reason, const std::string &path) {
    if (path.empty() || reason.find(path) != std::string::npos) return reason;
    return path + ": " + reason;
}

// The texts of the calling thread's error records (what the reader registered) but those
// the reason was made from: the report's message says the reason itself. The reason is the
// text of the failure the reader found (one record) after the texts of the records that
// passed it on with a text of their own (an option, a compute), each found in the reason.
std::vector<std::string> reader_records(const std::string &reason, const std::string &path) {
    std::vector<ErrorRecordText> records = error_record_texts(0);
    const std::string said = one_line(reason);
    for (auto r = records.rbegin(); !said.empty() && r != records.rend(); ++r) {
        const std::string text = one_line(r->text), last = ": " + text;
        const bool ends = said.size() > last.size() && said.compare(said.size() - last.size(), last.size(), last) == 0;
        if (text == said || ends || one_line(naming_the_file(text, path)) == said) {
            records.erase(std::next(r).base());
            break;
        }
    }
    std::vector<std::string> texts;
    for (ErrorRecordText &r : records) {
        const bool inReason = r.message == TB_MSG_CALL_FAILED && !r.own.empty() &&
                              said.find(one_line(r.own)) != std::string::npos;
        if (!inReason) texts.push_back(std::move(r.text));
    }
    return texts;
}

// Why the reader refused a form: the text its refusal carries (the newest record), else
// the message of the newest record of its own, naming the file; the texts of all the
// calling thread's records.
FormDocument::Failure reader_failure(const std::string &path) {
    FormDocument::Failure f;
    char *text = nullptr;
    int32_t message = 0;
    ZERetrieveError(0, nullptr, nullptr, nullptr, nullptr, &message, &text);
    if (text && *text) f.reason = text;
    cp_freeA(text);
    if (f.reason.empty() && message != 0) f.reason = api_text(message);
    if (!f.reason.empty()) f.reason = naming_the_file(f.reason, path);
    f.details = reader_records(f.reason, path);
    return f;
}

} // namespace

bool is_temporary_document(int docFlags) { return (docFlags & (kDocTemporary | kDocTemporaryToo)) != 0; }

void remove_temporary(const std::string &path) {
    if (!path.empty() && ::unlink(path.c_str()) == 0) ActualOnDebugStringf("The temporary form file is deleted");
}

FormDocument::~FormDocument() { close(); }

void FormDocument::close() {
    if (form_ && before_release) before_release();
    if (form_) ZFLDestroy(form_);
    form_ = nullptr;
    version_ = 0;
    flags_ = 0;
    readPath_.clear();
    savePath_.clear();
    defaultName_.clear();
    helpMode_ = false;
    settings_ = ViewerSettings{};
    close_ = CloseState{};
    suppression_.reset();
    prefsRun_ = false;
    signatureFindings_.clear();
}

int32_t FormDocument::open_file(const std::string &path, int docFlags) {
    return adopt_read(read_form_file(path, docFlags));
}

FormDocument::ReadResult FormDocument::read_form_file(const std::string &path, int docFlags) {
    ActualOnDebugStringf("CFormViewer::OnOpenDocument");
    // The read's own errors are the failure the caller reports, as one message.
    const ErrorBoxesHeld held;
    ReadResult r;
    r.path = path;
    r.docFlags = docFlags;
    ZEClearError(0);
    std::string bytes;
    const bool temporary = is_temporary_document(docFlags);
    const bool readable = read_regular_file(path, &bytes, &r.failure, temporary);
    // A form newer than the viewer is told apart before the reader refuses its namespace.
    const uint32_t declared = readable ? sniff_form_version(bytes.substr(0, kSniffBytes)) : 0;
    const bool tooNew = declared && !form_version_supported(declared);
    if (readable && !tooNew) {
        r.form = read_form_bytes(bytes);
        if (!r.form) r.failure = reader_failure(path);
    } else if (!readable) {
        r.failure.details = reader_records(r.failure.reason, path);
    }
    ZEClearError(0);
    // A temporary document (an error form, -t, -prefs) is deleted once opened (above), and
    // also when it could not be opened: read or not, it is gone.
    if (temporary) {
        ActualOnDebugStringf("We got an ERROR or TMP form. Delete it");
        remove_temporary(path);
    }
    if (tooNew) r.message = kMsgFormVersionTooHigh;
    else if (!r.form) r.message = kMsgUnableToLoad;
    if (r.message == 0) r.failure = Failure{};
    return r;
}

int32_t FormDocument::adopt_read(ReadResult &&read) {
    // A failed read leaves the document empty, as a failed open always has.
    if (read.message != 0 || !read.form) {
        discard_read(read);
        close();
        failure_ = std::move(read.failure);
        return read.message != 0 ? read.message : kMsgUnableToLoad;
    }
    VQSObject form = read.form;
    read.form = nullptr;
    return adopt(form, read.path, read.docFlags);
}

void FormDocument::discard_read(ReadResult &read) {
    if (read.form) ZFLDestroy(read.form);
    read.form = nullptr;
}

int32_t FormDocument::open_utf16le(const std::string &bytes) {
    VQSObject pool = nullptr;
    if (DPOpenTemporary("wb", &pool) != 0 || !pool) return kMsgUnableToLoad;
    VQSObject form = nullptr;
    if (DPBigWrite(bytes.data(), static_cast<int32_t>(bytes.size()), pool) == 0 &&
        DPChangeAccessMode(pool, "rb") == 0 && DPSetEncoding(pool, "UTF-16LE") == 0)
        form = ZFLReadFormPool(pool, kInteractiveRead);
    DPClose(&pool);
    if (!form) {
        close();
        failure_ = reader_failure(std::string()); // bytes from the host: no file to name
        ZEClearError(0);
        return kMsgUnableToLoad;
    }
    return adopt(form, "", 0);
}


int32_t FormDocument::open_preferences_form() {
    VQSObject form = ZFLGetFormFromResource(kPrefsFormResource);
    if (!form) return kMsgUnableToLoad;
    if (!with_config_template([form](VQSObject config, VQSObject pool) { return Config_PopulateForm(config, form, pool); })) {
        ZFLDestroy(form);
        return kMsgUnableToLoad;
    }
    const int32_t st = adopt(form, "", kDocPrefsForm);
    prefsRun_ = st == 0;
    return st;
}

bool FormDocument::apply_preferences() {
    if (!prefsRun_ || !form_) return false;
    VQSObject form = form_;
    const bool ok = with_config_template([form](VQSObject config, VQSObject pool) {
        const int32_t st = Config_PopulateConfig(config, form, pool);
        return st != 0 ? st : Config_UpdateFiles(config);
    });
    if (ok) set_modified(false);
    return ok;
}

int32_t FormDocument::adopt(VQSObject form, const std::string &path, int docFlags) {
    close();
    form_ = form;
    check_signatures();
    version_ = ZFLGetFormVersion(form_);
    if (!form_version_supported(version_)) {
        close();
        return kMsgFormVersionTooHigh;
    }
    flags_ = docFlags;
    VQSObject global = ZFLDereference(form_, "global.global", 0, kItemReference);
    if (global) {
        const std::string type = literal(global, "vqs_formtype");
        if (type == "prefs" && version_ > 0x05FFFFFF) flags_ |= kDocPrefsForm;
        else if (type == "error") flags_ |= kDocErrorForm;
    }
    ZEClearError(0);
    readPath_ = path;
    if (!path.empty() && !(docFlags & kDocTemporary) && !is_temp_file_name(path)) savePath_ = path;
    defaultName_ = savePath_.empty() ? std::string() : savePath_.substr(savePath_.rfind('/') + 1);
    helpMode_ = false;
    failure_ = Failure{};
    settings_.menuEnabled |= kMenuEnabledWithForm;
    read_settings();
    set_modified(false);
    return 0;
}

void FormDocument::check_signatures() {
    ActualOnDebugStringf("CFormViewer::CheckSignatures");
    signatureFindings_.clear();
    // The changes reading made are not the user's: both change lists are fetched and let go.
    uint16_t count = 0;
    if (VQSObject *changes = ZFLGetChangeList(form_, &count)) zt_free(changes);
    count = 0;
    if (VQSObject *changes = ZFLGetFormatChangeList(form_, &count)) zt_free(changes);
    ZEClearError(0);
    int16_t status = 0;
    if (ZFLGetSignatureVerificationStatus(form_, &status) != 0) {
        signatureFindings_.push_back({msg::kCallFailed, kMsgStatusCallFailed});
    } else if (status != 0) {
        int16_t verified = 0;
        if (ZFLVerifyAllSignatures(form_, 0, &verified) != 0)
            signatureFindings_.push_back({msg::kCallFailed, kMsgVerifyCallFailed});
        else if (verified == -1)
            signatureFindings_.push_back({kMsgSignaturesInvalid, 0});
        else if (verified == -2)
            signatureFindings_.push_back({kMsgSignaturesUnverified, 0});
    }
    // The records of the calls themselves are not the user's; the findings are kept until
    // the window shows the form (report_signature_check).
    ZEClearError(0);
    for (const SignatureFinding &f : signatureFindings_)
        ActualOnDebugStringf("CFormViewer::CheckSignatures: message %d", static_cast<int>(f.message));
}

bool FormDocument::report_signature_check(QWidget *owner) {
    if (signatureFindings_.empty()) return false;
    std::vector<SignatureFinding> findings;
    findings.swap(signatureFindings_);
    // The error display: while errors become the error form, the findings are registered
    // and the error form presents them; otherwise each is a box.
    const bool errorForm = errors_as_error_form();
    for (const SignatureFinding &f : findings) {
        const std::string extra = f.extra ? bundle_text(f.extra) : std::string();
        if (errorForm) {
            ZERegisterStrErrorEx(nullptr, __FILE__, "", __LINE__, TB_ERRKIND_NEW, 0,
                                 static_cast<int32_t>(kMsgErrorTitle), f.message, extra.empty() ? nullptr : extra.c_str());
        } else {
            std::string text = bundle_text(static_cast<uint32_t>(f.message));
            if (!extra.empty()) text += "\n" + extra;
            report_app_msg(nullptr, text.c_str(), kMsgErrorTitle, 0, 0, owner);
        }
    }
    if (errorForm && ZEIsError() == 0) report_app_msg(nullptr, nullptr, 0, 0, 0, owner);
    ZEClearError(0);
    return true;
}

void FormDocument::read_settings() {
    reset_viewer_settings(&settings_);
    // The form's global item, then the first page's: the page wins.
    for (const char *item : std::initializer_list<const char *>{"global.global", nullptr}) {
        VQSObject node = nullptr;
        if (item) {
            node = ZFLDereference(form_, item, 0, kItemReference);
        } else {
            VQSObject page = ZFLGetChildren(form_);
            page = page ? ZFLGetNext(page) : nullptr;
            node = page ? ZFLDereference(page, "global", 0, kItemReference) : nullptr;
        }
        ZEClearError(0);
        if (!node) continue;
        VQSObject kvo = ZFLDereference(node, "kvo_settings", 0, kOptionReference);
        ZEClearError(0);
        if (!kvo) continue;
        read_viewer_settings(&settings_, [node](const char *ref) -> std::optional<std::string> {
            std::string v;
            if (has_value(node, (std::string("kvo_settings") + ref).c_str(), &v)) return v;
            return std::nullopt;
        });
    }
}

std::string FormDocument::title() const {
    if (form_) {
        VQSObject global = ZFLDereference(form_, "global.global", 0, kItemReference);
        ZEClearError(0);
        if (global) {
            const std::string label = literal(global, "label");
            if (!label.empty()) return label;
        }
    }
    if (!defaultName_.empty()) return defaultName_;
    const std::string untitled = bundle_text(kMsgUntitled);
    return untitled.empty() ? "Untitled" : untitled;
}

void FormDocument::set_default_name(const std::string &path) {
    ActualOnDebugStringf("CFormViewer::SetDefaultFilename");
    const size_t cut = path.find_last_of("/\\");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (name == "." || name == "..") name.clear();
    defaultName_ = std::move(name);
}

std::string FormDocument::save_proposal() const {
    if (defaultName_.empty()) return savePath_;
    const size_t cut = savePath_.rfind('/');
    return cut == std::string::npos ? defaultName_ : savePath_.substr(0, cut + 1) + defaultName_;
}

void FormDocument::set_help_mode(bool on) {
    helpMode_ = on;
    if (help_mode_changed) help_mode_changed();
}

bool FormDocument::is_modified() const {
    if (!form_) return false;
    VQSObject global = ZFLDereference(form_, "global.global", 0, kItemReference);
    ZEClearError(0);
    return global && literal(global, "dirtyflag") == "on";
}

void FormDocument::set_modified(bool modified) {
    if (form_ && !modified && values_taken) values_taken();
    if (!form_ || is_modified() == modified) return;
    VQSObject global = ZFLDereference(form_, "global.global", 0, kItemReference);
    if (global) ZFLSetLiteralByRef(global, "dirtyflag", 0, modified ? "on" : "off");
    ZEClearError(0);
}

bool FormDocument::save_to(const std::string &path) {
    if (!form_ || path.empty()) return false;
    // The file appears whole or not at all: the form writer writes beside it, flushes and
    // renames over it, keeping the old file's mode.
    set_modified(false);
    if (ZFLWriteForm(form_, path.c_str(), nullptr, 0) != 0) {
        set_modified(true);
        return false;
    }
    saved_to(path);
    return true;
}

bool FormDocument::current_form_utf16le(std::string *bytes) {
    if (!form_) return false;
    // The form as a save writes it (ZFLWriteForm is this write into a file), kept in memory.
    void *buffer = nullptr;
    VQSObject pool = DPOpenMem(&buffer, 0, "wb");
    if (!pool) return false;
    const bool written = ZFLWriteFormPool(form_, pool, nullptr, 0) == 0;
    const int32_t length = DPTell(pool);
    const bool closed = DPClose(&pool) == 0;
    std::string utf8;
    if (written && closed && length > 0) utf8.assign(static_cast<const char *>(buffer), static_cast<size_t>(length));
    zt_free(buffer);
    if (!written || !closed || length < 0) return false;
    // The declaration names the encoding the bytes now have.
    if (utf8.rfind("<?xml", 0) == 0) {
        const size_t end = utf8.find("?>");
        const size_t enc = utf8.find("encoding=", 0);
        if (end != std::string::npos && enc != std::string::npos && enc < end) {
            const char quote = utf8[enc + 9];
            const size_t close = utf8.find(quote, enc + 10);
            if (close != std::string::npos && close < end) utf8.replace(enc + 10, close - enc - 10, "UTF-16");
        }
    }
    const std::u16string wide = tb::platform::utf8_to_utf16(utf8);
    bytes->assign("\xFF\xFE", 2);
    for (char16_t c : wide) {
        bytes->push_back(static_cast<char>(c & 0xFF));
        bytes->push_back(static_cast<char>(c >> 8));
    }
    return true;
}

int32_t FormDocument::set_xml_instance(const std::string &name, const std::u16string &instance, uint16_t mode,
                                       const std::string &reference) {
    if (!form_) return -3;
    VQSObject pool = nullptr;
    if (DPOpenTemporary("wb", &pool) != 0 || !pool) return -1;
    std::string bytes;
    for (char16_t c : instance) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    int32_t result = -1;
    if (DPBigWrite(bytes.data(), static_cast<int32_t>(bytes.size()), pool) == 0 &&
        DPChangeAccessMode(pool, "rb") == 0 && DPSetEncoding(pool, "UTF-16LE") == 0) {
        const int16_t append = mode == 2 ? -1 : 0;
        if (ZFLEncloseInstanceFromPool(form_, name.c_str(), pool, 0, nullptr,
                                       reference.empty() ? nullptr : reference.c_str(), nullptr, append) == 0 &&
            ZFLBindModelUpdate(form_) == 0)
            result = 0;
    }
    DPClose(&pool);
    if (result == 0) set_modified(true);
    return result;
}

void FormDocument::write_backup() {
    if (!form_ || !sys_.prefs || !sys_.prefs->is_online_backup()) return;
    if (!prepare_user_folders(sys_.userFolder)) return;
    ZFLWriteForm(form_, backup_form_path(sys_.userFolder).c_str(), nullptr, 0);
    ZEClearError(0);
}

} // namespace tb::viewer
