// FLTCheckForm: runs the lint set "DefaultZidadSet" over a form and reports each problem
// to the caller's callback, with the node's reference and a short text that shows the
// item or option in the form's own syntax (UFDL or XFDL).
//
// Narrow texts are UTF-8. The display text is at most 255 bytes: a longer one keeps as
// many whole characters as fit in 251 bytes and ends with " ..."; the callback is given
// its length in bytes.
#define TB_SOURCE "src/lint/check_form"

#include <cstring>
#include <new>
#include <string>

#include "DataPool.h"
#include "Document.h"
#include "Node.h"
#include "OMUtils.h"
#include "ZidadError.h"
#include "ZidadManager.h"
#include "ZidadRunner.h"
#include "formNodeP.h"
#include "lint/common.h"
#include "objects/object_system.h"
#include "registry/destroyed_form.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_forms.h"
#include "util/util_misc.h"

namespace tb::core {
namespace lint {
namespace {

constexpr int32_t kLocCheckForm = 6000;
constexpr int32_t kMsgUnknownIdentifier = 175;
constexpr int32_t kMsgUnknownType = 176;
constexpr int32_t kMsgLine = 177;
constexpr size_t kDisplayLimit = 255;
constexpr size_t kDisplayKept = 251;
constexpr int16_t kDepthItem = 2;
constexpr int16_t kDepthOption = 3;

// The form's kind of syntax, from the MIME type it was read as.
enum class Syntax { UFDL, XFDL, Other };

// A wide text that the holder frees.
struct OwnedW {
    W *p = nullptr;
    OwnedW() = default;
    OwnedW(const OwnedW &) = delete;
    OwnedW &operator=(const OwnedW &) = delete;
    ~OwnedW() { cp_freeW(p); }
};

struct OwnedObject {
    VQSObject o = nullptr;
    OwnedObject() = default;
    explicit OwnedObject(VQSObject object) : o(object) {}
    OwnedObject(const OwnedObject &) = delete;
    OwnedObject &operator=(const OwnedObject &) = delete;
    ~OwnedObject() { drop(o); }
};

struct ErrorList {
    VQSObject *errors = nullptr;
    int32_t count = 0;
    ~ErrorList() { VQSObject_ReleaseRefList(errors, count); }
};

bool has_text(const W *s) { return s && *s; }

// A text built by the system's formatter (%#s inserts a message's text); false after a
// record.
template <class... A> bool format(std::u16string *out, const W *format, A... args) {
    W *text = cp_smprintfW(format, args...);
    if (!text) {
        TB_CORE_CALL(kLocCheckForm, -1);
        return false;
    }
    try {
        out->assign(text);
    } catch (...) {
        cp_freeW(text);
        throw;
    }
    cp_freeW(text);
    return true;
}

TBStatus syntax_of(VQSObject form, Syntax *syntax) {
    OwnedW mime;
    if (int16_t st = ZFLGetReadMIMETypeW(form, &mime.p); st != 0) return call_failed(kLocCheckForm, st);
    const std::string type = utf8_of(mime.p ? mime.p : u"");
    if (ZUIsUFDLMIMEType(type.c_str()) == 0)
        *syntax = Syntax::UFDL;
    else if (ZUIsXFDLMIMEType(type.c_str()) == 0)
        *syntax = Syntax::XFDL;
    else
        *syntax = Syntax::Other;
    return 0;
}

// The encoding in which the form writer writes the node's document (UTF-8 when the
// document names none).
TBStatus document_encoding(VQSObject node, std::string *encoding) {
    OwnedObject element, document;
    OwnedW actual;
    int32_t st = OMUtils_ConvertToNode(node, &element.o);
    if (st == 0 && !element.o) st = -1;
    if (st == 0) st = Node_GetOwnerDocument(element.o, &document.o);
    if (st == 0 && !document.o) st = -1;
    if (st == 0) st = Document_GetActualEncodingW(document.o, &actual.p);
    if (st != 0) return call_failed(kLocCheckForm, st);
    *encoding = has_text(actual.p) ? utf8_of(actual.p) : "UTF-8";
    return 0;
}

// The option as the form writer writes it (a UFDL option ends with ";"), decoded from
// the document's encoding.
TBStatus option_source(VQSObject node, Syntax syntax, std::u16string *source) {
    void *buffer = nullptr;
    VQSObject pool = DPOpenMemW(&buffer, 0, u"at");
    if (!pool) return call_failed(kLocCheckForm, -1);
    int32_t st = ZFLWriteOption(node, pool, 0, 0, nullptr, nullptr, nullptr);
    if (st == 0 && syntax == Syntax::UFDL && DPPutc(';', pool) != ';') st = -1;
    const int32_t length = st == 0 ? DPTell(pool) : 0;
    const int16_t closed = DPClose(&pool);
    if (st == 0 && closed != 0) st = closed;
    if (st == 0 && length < 1) st = -1;
    std::string encoding;
    if (st == 0) st = document_encoding(node, &encoding);
    W *text = nullptr;
    if (st == 0) st = cp_convertAToWWithCharSetEx(static_cast<const char *>(buffer), length, encoding.c_str(), &text);
    zt_free(buffer);
    if (st != 0 || !text) {
        cp_freeW(text);
        return call_failed(kLocCheckForm, st);
    }
    try {
        source->assign(text);
    } catch (...) {
        cp_freeW(text);
        throw;
    }
    cp_freeW(text);
    return 0;
}

// The text that shows the node in the form's syntax: an item's tag or UFDL statement, an
// option's source; none (false in *shown) for any other node.
TBStatus display_text(VQSObject node, int16_t depth, Syntax syntax, std::u16string *display, bool *shown) {
    *shown = false;
    if (depth != kDepthItem && depth != kDepthOption) return 0;
    W *type = nullptr, *identifier = nullptr; // kept by the node
    if (int16_t st = ZFLGetInfoW(node, &type, nullptr, nullptr, &identifier); st != 0)
        return call_failed(kLocCheckForm, st);
    const std::u16string typeText = has_text(type) ? type : u"";
    const std::u16string idText = has_text(identifier) ? identifier : u"";
    const bool hasType = !typeText.empty(), hasId = !idText.empty();
    bool ok = true;
    if (depth == kDepthItem) {
        if (syntax == Syntax::UFDL) {
            std::u16string left, right;
            ok = (hasId ? format(&left, u"%s = new ", idText.c_str())
                        : format(&left, u"%#s = new ", kMsgUnknownIdentifier)) &&
                 (hasType ? format(&right, u"%s", typeText.c_str()) : format(&right, u"%#s", kMsgUnknownType));
            if (ok) *display = left + right;
        } else if (hasType && hasId) {
            ok = format(display, u"<%s sid=\"%s\">\n\t...\n</%s>", typeText.c_str(), idText.c_str(), typeText.c_str());
        } else if (hasId) {
            ok = format(display, u"<%#s sid=\"%s\">\n\t...\n</%#s>", kMsgUnknownType, idText.c_str(), kMsgUnknownType);
        } else if (hasType) {
            ok = format(display, u"<%s sid=\"%#s\">\n\t...\n</%s>", typeText.c_str(), kMsgUnknownIdentifier,
                        typeText.c_str());
        } else {
            ok = format(display, u"<%#s sid=\"%#s\">\n\t...\n</%#s>", kMsgUnknownType, kMsgUnknownIdentifier,
                        kMsgUnknownType);
        }
    } else {
        std::u16string source;
        if (TBStatus st = option_source(node, syntax, &source); st != 0) return st;
        if (syntax == Syntax::UFDL)
            ok = hasId ? format(display, u"%s = %s", idText.c_str(), source.c_str())
                       : format(display, u"%#s = %s", kMsgUnknownIdentifier, source.c_str());
        else
            *display = source;
    }
    if (!ok) return -1;
    *shown = true;
    return 0;
}

// The narrow display text: at most 255 bytes; a longer text keeps the whole characters
// that fit in 251 bytes and ends with " ...".
std::string cut_display(const std::u16string &display) {
    std::string text = utf8_of(display);
    if (text.size() <= kDisplayLimit) return text;
    size_t end = kDisplayKept;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    text += " ...";
    return text;
}

// The node's reference, followed by " Line #<n>" when it has a line number.
TBStatus reference_text(VQSObject node, std::string *out) {
    OwnedW reference;
    if (int16_t st = ZFLGetReferenceW(node, &reference.p); st != 0) return call_failed(kLocCheckForm, st);
    int32_t line = 0;
    if (int16_t st = ZFLGetLineNumbers(node, &line, nullptr); st != 0) return call_failed(kLocCheckForm, st);
    std::u16string text = reference.p ? reference.p : u"";
    if (line != 0) {
        std::u16string suffix;
        if (!format(&suffix, u" %#s%lu", kMsgLine, static_cast<unsigned long>(static_cast<uint32_t>(line))))
            return -1;
        text += suffix;
    }
    *out = utf8_of(text);
    return 0;
}

// Runs the default set over the form and hands back its error list.
TBStatus run_default_set(VQSObject form, int32_t level, ErrorList *list) {
    OwnedObject runner(new_lint_object(kZidadRunnerClass, kLocCheckForm));
    if (!runner.o) return -1;
    {
        OwnedObject manager(zidad_manager());
        if (!manager.o) return call_failed(kLocCheckForm, -1);
        OwnedObject set;
        int16_t st = ZidadManager_GetSetW(manager.o, kDefaultZidadSet, &set.o);
        if (st == 0) st = ZidadRunner_AddSet(runner.o, set.o);
        if (st != 0) return call_failed(kLocCheckForm, st);
    }
    int16_t st = ZidadRunner_Run(runner.o, form, static_cast<uint32_t>(level), nullptr, &list->errors, &list->count);
    return st == 0 ? 0 : call_failed(kLocCheckForm, st);
}

// Reports one error to the callback: its answer in *answer.
TBStatus report_error(VQSObject error, Syntax syntax, int32_t value, FLTCheckCallbackProc callback, int32_t *answer) {
    uint32_t severity = 0;
    VQSObject node = nullptr;
    int16_t st = ZidadError_GetSeverity(error, &severity);
    if (st == 0) st = ZidadError_GetNode(error, &node);
    if (st != 0) return call_failed(kLocCheckForm, st);
    // An error that names no node has no reference and no display text.
    std::string reference, display;
    bool shown = false;
    if (node) {
        if (TBStatus s = reference_text(node, &reference); s != 0) return s;
        std::u16string wide;
        if (TBStatus s = display_text(node, ZFLGetDepth(node), syntax, &wide, &shown); s != 0) return s;
        if (shown) display = cut_display(wide);
    }
    OwnedW description;
    if ((st = ZidadError_GetDescriptionW(error, &description.p)) != 0) return call_failed(kLocCheckForm, st);
    const std::string narrowDescription = description.p ? utf8_of(description.p) : std::string();
    *answer = callback(value, description.p ? narrowDescription.c_str() : nullptr, reference.c_str(),
                       shown ? display.c_str() : nullptr, 0, shown ? static_cast<int32_t>(display.size()) : 0,
                       static_cast<int32_t>(severity));
    return 0;
}

int16_t check_form(VQSObject form, int32_t value, FLTCheckCallbackProc callback, int32_t level) {
    if (!form || !callback) {
        TB_CORE_INVALID(kLocCheckForm);
        return -1;
    }
    if (refused_destroyed_form(form, "FLTCheckForm", kLocCheckForm)) return -1;
    ErrorList list;
    if (run_default_set(form, level, &list) != 0) return -1;
    Syntax syntax = Syntax::Other;
    if (syntax_of(form, &syntax) != 0) return -1;
    for (int32_t i = 0; i < list.count; ++i) {
        int32_t answer = 0;
        if (report_error(list.errors[i], syntax, value, callback, &answer) != 0) return -1;
        if (answer == 0) continue;
        return answer == 2 || answer == -10 || answer == -11 ? static_cast<int16_t>(answer) : int16_t{-1};
    }
    return 0;
}

} // namespace
} // namespace lint

int16_t FLTCheckForm(VQSObject form, int32_t value, FLTCheckCallbackProc callback, int32_t level) try {
    return lint::check_form(form, value, callback, level);
}
TB_CORE_C_BOUNDARY(6000, -1)

} // namespace tb::core
