// The error form of an error system, built by a program's builder or from the bundles'
// form, with the program name, the most severe error and the error stack written in.
#define TB_SOURCE "src/zelk_err/error_form"

#include "errors/error_form.h"

#include <atomic>
#include <cstring>
#include <string>
#include <string_view>

#include "LocalizationManager.h"
#include "XFDL.h"
#include "core_report.h"
#include "datapool/datapool.h"
#include "errors/errors.h"
#include "formNodeP.h"
#include "locale/locale.h"
#include "mutex/recursive_mutex.h"
#include "objects/object_system.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "util/globals.h"
#include "util/util_string.h"

namespace tb::core {
namespace {

constexpr int32_t kLocGetErrorForm = 1069;
constexpr int32_t kLocGetErrorFormBySystem = 1070;
constexpr int16_t kStatusNoGlobal = 111; // a global that is not registered
constexpr int16_t kWrapColumns = 50;
constexpr int32_t kMsgEmpty = 1001; // a message without text of its own
// Error types from the most severe down.
constexpr int32_t kSeverityOrder[] = {16, 8, 64, 32, 4, 2};
constexpr int32_t kTypeOs = 64;
constexpr const char *kNothingRecorded = "No error was recorded.";
// Bundle texts of the label, and what stands in for them when no bundle has them.
constexpr int32_t kMsgLocation = 215;           // "Location=%lu": a message without text
constexpr int32_t kMsgLocationWithString = 216; // "Location=%1$lu %2$s": the same with its string
constexpr int32_t kMsgUnknownOsError = 217;     // an operating-system code without a text
constexpr int32_t kMsgUnknownError = 219;       // a record without any text
constexpr const char *kFallbackLocation = "Location=%lu";
constexpr const char *kFallbackLocationWithString = "Location=%1$lu %2$s";
constexpr const char *kFallbackUnknownOsError = "Unrecognized Operating System error";
constexpr const char *kFallbackUnknownError = "Unknown error";

constexpr uint32_t kItemReference = 0x20000; // a dereference that names an item
constexpr uint32_t kRawData = 0;              // the bundles' resource type of raw data

// Items reached through the form library's C functions: the form is a form's root node.
VQSObject node_of(intptr_t form) { return reinterpret_cast<VQSObject>(form); }
VQSObject library_item(intptr_t form, const char *item) {
    return ZFLDereference(node_of(form), item, 0, kItemReference);
}
bool library_has_item(intptr_t form, const char *item) { return library_item(form, item) != nullptr; }
int16_t library_set_option(intptr_t form, const char *item, const char *option, const char *text) {
    VQSObject node = library_item(form, item);
    if (!node) return -1;
    return ZFLSetLiteralByRef(node, option, 0, text);
}
void library_destroy(intptr_t form) { ZFLDestroy(node_of(form)); }
constexpr ErrorFormWriter kLibraryWriter{&library_has_item, &library_set_option, &library_destroy};

// A writer installed in place of the form library (null: the form library's).
std::atomic<const ErrorFormWriter *> g_writer{nullptr};

// Reads the form of the bundles' resource into *form: 0, or 212 without resource data,
// 220 without a data pool, 229 when no form could be read from it.
int16_t read_resource_form(uint32_t id, intptr_t *form) {
    uint8_t *bytes = nullptr;
    int32_t size = 0;
    if (LocalizationManager_GetResource(nullptr, id, kRawData, &bytes, &size) != 0 || !bytes) {
        if (bytes) zt_free(bytes);
        return kStatusNoFormResource;
    }
    void *buffer = bytes;
    VQSObject pool = DPOpenMem(&buffer, size, "rb");
    if (!pool) {
        zt_free(bytes);
        return kStatusNoFormPool;
    }
    VQSObject root = ZFLReadFormPool(pool, 0);
    ::DPClose(&pool);
    zt_free(bytes);
    if (!root) return kStatusNoForm;
    *form = reinterpret_cast<intptr_t>(root);
    return 0;
}

struct Form {
    intptr_t handle = 0;
    const ErrorFormWriter *writer = nullptr;
    bool has(const char *item) const { return writer && handle && writer->has_item(handle, item); }
    int16_t set(const char *item, const char *option, const char *text) const {
        return writer->set_option(handle, item, option, text);
    }
    // Destroys the form and answers the status.
    int16_t fail(int16_t st) {
        if (writer && handle) writer->destroy(handle);
        handle = 0;
        return st;
    }
};

// A global's value: 0 with it, 0 with value 0 for an absent one when absentOk, else the
// lookup's status.
int16_t lookup(uint32_t id, intptr_t *value, bool absentOk) {
    *value = 0;
    int16_t st = ZGLookUpGlobal(nullptr, id, value);
    if (st == kStatusNoGlobal && absentOk) {
        *value = 0;
        return 0;
    }
    return st;
}

// Runs the bundle lookups in an error system of their own: a text the bundles lack
// leaves no record in the system whose form is being built (the calling thread is often
// attached to it).
class ScratchErrors {
  public:
    ScratchErrors() {
        if (ZUGetCurrentThreadID(&thread_) == 0 && ZECreateSystem(&system_) == 0)
            attached_ = ZEAttachThreadToSystem(system_, thread_) == 0;
    }
    ~ScratchErrors() {
        if (attached_) ZEDetachThreadFromSystem(system_, thread_);
        if (system_) ZEDestroySystem(system_);
    }
    ScratchErrors(const ScratchErrors &) = delete;
    ScratchErrors &operator=(const ScratchErrors &) = delete;

  private:
    uint32_t thread_ = 0;
    int32_t system_ = 0;
    bool attached_ = false;
};

// A message's text in the default locale, when a bundle holds it.
bool message_text(int32_t message, std::string *out) {
    ScratchErrors quiet;
    VQSObject manager = localization_manager();
    if (!manager) return false;
    char *text = nullptr;
    int32_t st = LocalizationManager_GetStringByObject(manager, nullptr, static_cast<uint32_t>(message), &text);
    VQS_VQSObject_ReleaseRef(manager);
    bool found = st == 0 && text;
    if (found) {
        try {
            *out = text;
        } catch (...) {
            cp_freeA(text);
            throw;
        }
    }
    cp_freeA(text);
    return found;
}

// A message's text, or `fallback` when no bundle has it.
std::string text_or(int32_t message, const char *fallback) {
    std::string text;
    return message_text(message, &text) ? text : std::string(fallback);
}

// Fills a bundle text that names a record's message id and its string ("Location=%lu",
// "Location=%1$lu %2$s"). Only these two values are ever read: the first argument is the
// number, the second the string, by position ("%2$s") or in order; any other directive
// is copied as it stands, so a text cannot make the formatter read what it was not given.
std::string fill_location(std::string_view format, int32_t message, const std::string &string) {
    std::string out;
    int next = 1;
    for (size_t i = 0; i < format.size();) {
        if (format[i] != '%') {
            out.push_back(format[i++]);
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out.push_back('%');
            i += 2;
            continue;
        }
        size_t j = i + 1;
        int position = 0;
        size_t digits = j;
        while (digits < format.size() && format[digits] >= '0' && format[digits] <= '9') ++digits;
        if (digits > j && digits < format.size() && format[digits] == '$' && digits - j <= 2) {
            position = std::stoi(std::string(format.substr(j, digits - j)));
            j = digits + 1;
        }
        while (j < format.size() && std::strchr("-+ #0123456789.hlLqjzt", format[j])) ++j;
        if (j >= format.size()) {
            out.append(format.substr(i));
            break;
        }
        const char conversion = format[j];
        const int argument = position ? position : next++;
        if (std::strchr("diuxXs", conversion) && (argument == 1 || argument == 2)) {
            out += argument == 1 ? std::to_string(message) : string;
        } else {
            out.append(format.substr(i, j + 1 - i));
        }
        i = j + 1;
    }
    return out;
}

// The label wrapped at the form's columns: the word wrap keeps the blank at which it broke
// a line at the start of the next one; a line it broke starts with the next word instead.
// The label's own line breaks, and what follows them, stay as they are.
int16_t wrap_label(const std::string &label, std::string *out, int16_t *lines) {
    char *wrapped = nullptr;
    const int16_t st = ZUWordWrap(label.c_str(), kWrapColumns, "\r\n", &wrapped, lines, 0);
    if (st != 0) {
        cp_freeA(wrapped);
        return st;
    }
    const std::string_view text = wrapped ? wrapped : "";
    out->clear();
    for (size_t i = 0, j = 0; j < text.size();) {
        if (text.compare(j, 2, "\r\n") != 0) {
            out->push_back(text[j++]);
            ++i;
            continue;
        }
        out->append("\r\n");
        j += 2;
        if (i < label.size() && (label[i] == '\r' || label[i] == '\n')) {
            i += label.compare(i, 2, "\r\n") == 0 ? 2 : 1; // the label's own break
        } else if (i < label.size() && (label[i] == ' ' || label[i] == '\t') && j < text.size() && text[j] == label[i]) {
            ++i; // the blank the wrap broke at
            ++j;
        }
    }
    cp_freeA(wrapped);
    return 0;
}

} // namespace

void set_error_form_writer(const ErrorFormWriter *writer) { g_writer.store(writer); }

std::string error_form_label(int32_t systemId, int32_t *code) {
    *code = 0;
    int32_t message = 0, type = 0;
    char *string = nullptr;
    bool found = false;
    for (int32_t want : kSeverityOrder) {
        type = want;
        int32_t c = 0;
        ZERetrieveErrorBySystem(systemId, nullptr, &type, &c, nullptr, &message, &string, nullptr, nullptr);
        if (type == want) {
            found = true;
            if (type == kTypeOs) *code = c;
            break;
        }
        cp_freeA(string);
        string = nullptr;
    }
    if (!found) return kNothingRecorded;
    std::string extra = string ? string : "";
    cp_freeA(string);
    std::string text;
    if (message == kMsgEmpty || message_text(message, &text)) {
        if (message == kMsgEmpty) text.clear();
        if (type == kTypeOs && *code != 0) {
            // The system's own description of the code (not a made-up "Unknown error N").
            const char *os = strerrordesc_np(*code);
            text = os ? std::string(os) : text_or(kMsgUnknownOsError, kFallbackUnknownOsError);
        }
        if (extra.empty()) return text.empty() ? text_or(kMsgUnknownError, kFallbackUnknownError) : text;
        return text.empty() ? extra : text + " " + extra;
    }
    // Without the bundle's text the message is named by its number (and its string).
    if (extra.empty()) return fill_location(text_or(kMsgLocation, kFallbackLocation), message, extra);
    return fill_location(text_or(kMsgLocationWithString, kFallbackLocationWithString), message, extra);
}

int16_t FEGetErrorFormBySystem(intptr_t, int32_t systemId, intptr_t *out) try {
    if (!out) {
        TB_CORE_INVALID(kLocGetErrorFormBySystem);
        return -1;
    }
    *out = 0;
    Form form;
    form.writer = g_writer.load();
    if (!form.writer) form.writer = &kLibraryWriter;
    intptr_t builderValue = 0;
    int16_t st = lookup(kErrorFormBuilderGlobal, &builderValue, true);
    if (st != 0) return st;
    auto builder = reinterpret_cast<ErrorFormBuilder>(builderValue);
    auto builder_does = [&](int32_t step) { return builder && builder(0, systemId, step, &form.handle) == 0; };
    if (builder && !builder_does(kStepBuildForm)) {
        form.handle = 0;
        builder = nullptr;
    }
    if (!form.handle) {
        intptr_t resource = 0;
        st = lookup(kErrorFormResourceGlobal, &resource, true);
        if (st != 0) return st;
        if (resource == 0) resource = kErrorFormDefaultResource;
        st = read_resource_form(static_cast<uint32_t>(resource), &form.handle);
        if (st != 0) return st;
    }
    if (!builder_does(kStepProgramName) && form.has("*.PROGRAM_NAME")) {
        intptr_t name = 0;
        st = lookup(ZG_PROGRAM_NAME, &name, false);
        if (st != 0) return form.fail(st);
        st = form.set("*.PROGRAM_NAME", "value", reinterpret_cast<const char *>(name));
        if (st != 0) return form.fail(st);
    }
    if (!builder_does(kStepErrorMessage) && form.has("*.ERROR_LABEL")) {
        int32_t code = 0;
        std::string label = error_form_label(systemId, &code);
        std::string text;
        int16_t lines = 0;
        st = wrap_label(label, &text, &lines);
        if (st != 0) return form.fail(st);
        st = form.set("*.ERROR_LABEL", "value", text.c_str());
        if (st == 0) st = form.set("*.ERROR_LABEL", "size[0]", "50");
        if (st == 0) st = form.set("*.ERROR_LABEL", "size[1]", std::to_string(lines).c_str());
        if (st == 0 && form.has("*.ERROR_CODE_FIELD"))
            st = form.set("*.ERROR_CODE_FIELD", "value", std::to_string(code).c_str());
        if (st != 0) return form.fail(st);
    }
    if (builder_does(kStepErrorHistory)) {
        *out = form.handle;
        return 0;
    }
    if (form.has("*.ERROR_HISTORY_FIELD")) {
        char *stack = ZEGetErrorStackBySystem(systemId);
        if (stack) {
            st = form.set("*.ERROR_HISTORY_FIELD", "value", stack);
            cp_freeA(stack);
            if (st != 0) return form.fail(st);
        }
    }
    *out = form.handle;
    return 0;
} catch (const std::bad_alloc &) {
    return 108;
}

int16_t FEGetErrorForm(intptr_t reserved, intptr_t *out) {
    if (!out) {
        TB_CORE_INVALID(kLocGetErrorForm);
        return -1;
    }
    *out = 0;
    VQSObject manager = err_manager();
    VQSObject system = nullptr;
    int16_t st = manager ? VQS_VQSErrorManager_GetCurrentErrorSystem(manager, &system) : -1;
    int32_t id = 0;
    if (st == 0 && system) st = VQS_VQSErrorSystem_GetID(system, &id);
    if (system) VQS_VQSObject_ReleaseRef(system);
    if (manager) VQS_VQSObject_ReleaseRef(manager);
    if (st != 0 || !system) {
        TB_CORE_CALL(kLocGetErrorForm, st ? st : -1);
        return -1;
    }
    return FEGetErrorFormBySystem(reserved, id, out);
}

} // namespace tb::core
