// The form-data translator: HTML form data made into a form, and the start-up that
// registers it for the form-data types.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "DataPool.h"
#include "DataPoolManager.h"
#include "Document.h"
#include "Element.h"
#include "Node.h"
#include "OMUtils.h"
#include "XFDL.h"
#include "cgi/answer.h"
#include "cgi/cgi_module.h"
#include "cgi/form_data.h"
#include "formNodeP.h"
#include "framework/report.h"
#include "platform/utf.h"
#include "platform/xml_chars.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"

namespace tb::urlagent {

namespace {

constexpr uint32_t kFindPage = 0x60000;
constexpr uint32_t kFindOptionRef = 0x10000;
constexpr int32_t kPlaceAsChild = 1; // the last child
constexpr int32_t kPlaceAfter = 2;   // the next sibling
constexpr const char *kFormDataTypes[] = {"x-www-form-urlencoded", "x-www-form-encoded",
                                          "application/x-www-form-urlencoded", "application/x-www-form-encoded"};

int16_t call_failed(int16_t status, int32_t location) {
    ZM_REPORT(TB_ERRKIND_CALL, status, location, TB_MSG_CALL_FAILED);
    return status ? status : -1;
}

// The empty form of the translator: version 3.0.0, the page "page1" holding the item
// "html_form" of type "html_data" alone.
VQSObject new_form_data_form(VQSObject *item) {
    VQSObject form = nullptr;
    if (int16_t r = ZFLCreateForm("3.0.0", "page1", &form); r != 0 || !form) {
        call_failed(r, kLocCGITranslate);
        return nullptr;
    }
    VQSObject page = ZFLDereference(form, "page1", 0, kFindPage);
    // The page's own "global" item goes: the page holds the form data alone.
    if (VQSObject pageGlobal = page ? ZFLGetChildren(page) : nullptr) ZFLDestroy(pageGlobal);
    *item = page ? ZFLCreate(page, kPlaceAsChild, "html_data", nullptr, nullptr, "html_form") : nullptr;
    if (!*item) {
        call_failed(-1, kLocCGITranslate);
        ZFLDestroy(form);
        return nullptr;
    }
    return form;
}

// The function called and its argument that holds the form data, as a refusal names them.
constexpr const char *kTranslatorData = "ZMCGITranslateHTMLEncodedToForm: the form data (its second argument)";
constexpr const char *kDecodeLinePair = "ZMCGIDecodeLineToForm: the pair (its first argument)";

// Refuses the form data: 107 with the function, the argument and why.
int16_t refuse_form_data(int32_t location, const char *refusedBy, const std::string &why) {
    const std::string text = std::string(refusedBy) + " " + why;
    ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, location, TB_MSG_INVALID_PARAMETERS, text.c_str());
    return -1;
}

// One decoded pair as the form takes it: the name and the value as texts (form_text). A
// character that no XML text carries (a control other than tab, line feed and carriage
// return, raw or escaped, a NUL among them; U+FFFE, U+FFFF) refuses the pair with 107 naming
// the function called, its argument, the pair and the character: the form would be one that
// is never written (and a text handed on as a C string would end at a NUL, so that the form
// would hold what nobody posted).
struct Texts {
    std::u16string name, value;
};
int16_t decode_pair(std::string_view pair, Texts *out, int32_t location, const char *refusedBy, uint64_t number = 0) {
    std::string name, value;
    if (cgi::decode_form_pair(pair, &name, &value) != cgi::FormDataFault::None)
        return refuse_form_data(location, refusedBy,
                                "holds a \"%\" escape cut short (a \"%\" is followed by two hexadecimal digits)");
    out->name = cgi::form_text(name);
    out->value = cgi::form_text(value);
    for (const std::u16string *t : {&out->name, &out->value}) {
        const size_t at = xml_chars::first_unwritable(*t);
        if (at == xml_chars::npos) continue;
        return refuse_form_data(location, refusedBy,
                                std::string(t == &out->name ? "is refused: the name of " : "is refused: the value of ") +
                                    (number ? "its pair " + std::to_string(number) : std::string("the pair")) + ": " +
                                    xml_chars::refusal((*t)[at]));
    }
    return 0;
}

// Whether a name names an option of its own (cgi::is_plain_form_name, of the name's bytes:
// such a name is ASCII).
bool plain_name(const std::u16string &name) {
    std::string ascii;
    for (char16_t c : name) {
        if (c > 0x7F) return false;
        ascii += static_cast<char>(c);
    }
    return cgi::is_plain_form_name(ascii);
}

// A further value of a plain name: the option becomes a list of its values (its literal
// moves into the first child) unless it is one already, and the value is added last.
int16_t add_value(VQSObject option, const std::u16string &value, bool isList) {
    if (!isList) {
        TBWChar *kept = nullptr; // owned by the node
        if (int16_t r = ZFLGetLiteralW(option, &kept); r != 0) return call_failed(r, kLocCGIDecodeLine);
        const std::u16string first = kept ? kept : u"";
        if (int16_t r = ZFLSetLiteralW(option, nullptr); r != 0) return call_failed(r, kLocCGIDecodeLine);
        if (!ZFLCreateW(option, kPlaceAsChild, nullptr, first.c_str(), nullptr, nullptr))
            return call_failed(-1, kLocCGIDecodeLine);
    }
    if (!ZFLCreateW(option, kPlaceAsChild, nullptr, value.c_str(), nullptr, nullptr))
        return call_failed(-1, kLocCGIDecodeLine);
    return 0;
}

// The translator's side of the "html_form" item while it fills it: every option by name
// and the map's option, so that each pair is appended where it goes without walking the
// item again (a reference such as "html_data_map[N][0]" is found by walking the options
// and the N pairs before it: a body of many pairs would cost their square). The form
// is the same as ZMCGIDecodeLineToForm makes, pair by pair.
class FormDataBuilder {
  public:
    explicit FormDataBuilder(VQSObject item) : item_(item) {
        // What the new item holds already is found as ZFLDereference would find it.
        for (VQSObject option = ZFLGetChildren(item); option; option = ZFLGetNext(option)) {
            char *type = nullptr, *lit = nullptr, *comp = nullptr, *id = nullptr; // owned by the node
            if (ZFLGetInfo(option, &type, &lit, &comp, &id) == 0 && id)
                options_.emplace(platform::utf8_to_utf16(id), Option{option, ZFLGetChildren(option) != nullptr});
        }
        ZEClearError(0);
    }

    // Puts one decoded pair onto the item.
    int16_t add(const Texts &t) {
        const std::u16string &name = t.name, &value = t.value;
        if (plain_name(name)) {
            auto [at, fresh] = options_.try_emplace(name, Option{});
            Option &option = at->second;
            if (!fresh) {
                const int16_t r = add_value(option.node, value, option.isList);
                option.isList = true;
                return r;
            }
            if (!(option.node = ZFLCreateW(item_, kPlaceAsChild, nullptr, value.c_str(), nullptr, name.c_str()))) {
                options_.erase(at);
                return call_failed(-1, kLocCGIDecodeLine);
            }
            return 0;
        }
        if (!map_) {
            auto at = options_.find(u"html_data_map");
            map_ = at != options_.end() ? at->second.node
                                        : ZFLCreate(item_, kPlaceAsChild, nullptr, nullptr, nullptr, kMapOption);
            if (!map_) return call_failed(-1, kLocCGIDecodeLine);
            for (VQSObject p = ZFLGetChildren(map_); p; p = ZFLGetNext(p)) lastPair_ = p;
        }
        if (lastEntry_) return append_entry(name, value);
        VQSObject entry = lastPair_ ? ZFLCreate(lastPair_, kPlaceAfter, nullptr, nullptr, nullptr, nullptr)
                                    : ZFLCreate(map_, kPlaceAsChild, nullptr, nullptr, nullptr, nullptr);
        if (!entry) return call_failed(-1, kLocCGIDecodeLine);
        lastPair_ = entry;
        VQSObject first = ZFLCreateW(entry, kPlaceAsChild, nullptr, name.c_str(), nullptr, nullptr);
        if (!first || !ZFLCreateW(first, kPlaceAfter, nullptr, value.c_str(), nullptr, nullptr))
            return call_failed(-1, kLocCGIDecodeLine);
        // The entries after this one are made as it was (its namespace and name) and put in
        // place whole: one insertion a pair instead of three.
        if (OMUtils_ConvertToNode(entry, &lastEntry_) != 0 || !lastEntry_ ||
            Node_GetNamespaceURIW(lastEntry_, &entryNamespace_) != 0 || Node_GetNodeNameW(lastEntry_, &entryName_) != 0 ||
            !entryName_)
            return call_failed(-1, kLocCGIDecodeLine);
        return 0;
    }

    FormDataBuilder(const FormDataBuilder &) = delete;
    FormDataBuilder &operator=(const FormDataBuilder &) = delete;
    ~FormDataBuilder() {
        if (lastEntry_) VQSObject_ReleaseRef(lastEntry_);
        cp_freeW(entryNamespace_);
        cp_freeW(entryName_);
    }

  private:
    // A new element named as the first entry, holding `text` unless it is empty (as
    // ZFLCreate makes an option of a literal): a reference the caller releases, or null.
    // The text is the element's value, written while the element is in no tree: the DOM
    // module links a new text that nothing hears without a wrapper of its own or events.
    VQSObject new_element(VQSObject document, const std::u16string &text) {
        VQSObject element = nullptr;
        if (Document_CreateElementNSW(document, entryNamespace_, entryName_, &element) != 0 || !element) return nullptr;
        if (text.empty()) return element;
        if (Element_SetXFDLValueW(element, text.c_str()) != 0) {
            VQSObject_ReleaseRef(element);
            return nullptr;
        }
        return element;
    }

    // One pair of the map after the first: the entry and its two children are made apart
    // from the form and put after the last entry as ZFLCreate places a node after another
    // (laid out as it lays out each of the three), so the form holds what three ZFLCreate
    // calls make; the form nodes of the new elements are made when somebody asks for them.
    int16_t append_entry(const std::u16string &name, const std::u16string &value) {
        VQSObject document = nullptr, entry = nullptr, first = nullptr, second = nullptr, parent = nullptr,
                  anchor = nullptr, inserted = nullptr;
        int32_t st = Node_GetOwnerDocument(lastEntry_, &document);
        if (st == 0 && !document) st = -1;
        if (st == 0 && !(entry = new_element(document, std::u16string()))) st = -1;
        if (st == 0 && !(first = new_element(document, name))) st = -1;
        if (st == 0 && !(second = new_element(document, value))) st = -1;
        for (VQSObject child : {first, second}) {
            VQSObject held = nullptr;
            if (st == 0) st = Node_AppendChild(entry, child, &held);
            if (held) VQSObject_ReleaseRef(held);
        }
        if (st == 0) st = Node_GetParentNode(lastEntry_, &parent);
        if (st == 0 && !parent) st = -1;
        if (st == 0) st = Node_GetNextSibling(lastEntry_, &anchor);
        if (st == 0)
            st = anchor ? Node_InsertBeforeWithWS(parent, entry, anchor, 0, &inserted)
                        : Node_AppendChildWithWS(parent, entry, 0, &inserted);
        for (VQSObject o : {document, first, second, parent, anchor, inserted})
            if (o) VQSObject_ReleaseRef(o);
        if (st != 0) {
            if (entry) VQSObject_ReleaseRef(entry);
            return call_failed(static_cast<int16_t>(st), kLocCGIDecodeLine);
        }
        VQSObject_ReleaseRef(lastEntry_);
        lastEntry_ = entry;
        return 0;
    }

    static constexpr const char *kMapOption = "html_data_map";
    struct Option {
        VQSObject node = nullptr;
        bool isList = false; // its values are its children (counting them would walk them)
    };
    VQSObject item_;
    std::unordered_map<std::u16string, Option> options_;
    VQSObject map_ = nullptr;
    VQSObject lastPair_ = nullptr;
    // The last entry of the map (a reference held) once the first was made, and the
    // namespace and qualified name of the entries.
    VQSObject lastEntry_ = nullptr;
    TBWChar *entryNamespace_ = nullptr;
    TBWChar *entryName_ = nullptr;
};

} // namespace

int16_t ZMCGIModuleInit(SarvekEnvironment *env, int16_t) {
    if (!env) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocCGIModuleInit, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    // A new environment is a new run: nothing is answered yet, whatever an earlier run
    // of this process wrote.
    cgi::set_answered(false);
    for (const char *type : kFormDataTypes)
        if (int16_t r = ZMRegisterTranslator(env, type, &ZMCGITranslateHTMLEncodedToForm); r != 0)
            return call_failed(r, kLocCGIModuleInit);
    return 0;
}

int16_t ZMCGIDecodeLineToForm(const char *pair, VQSObject item, uint32_t *counter) {
    if (!pair || !item || !counter || !*pair) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocCGIDecodeLine, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    Texts t;
    if (int16_t r = decode_pair(pair, &t, kLocCGIDecodeLine, kDecodeLinePair);
        r != 0)
        return r;
    if (plain_name(t.name)) {
        VQSObject option = ZFLDereferenceW(item, t.name.c_str(), 0, kFindOptionRef);
        if (!option) {
            if (int16_t r = ZFLSetLiteralByRefW(item, t.name.c_str(), 0, t.value.c_str()); r != 0)
                return call_failed(r, kLocCGIDecodeLine);
            return 0;
        }
        return add_value(option, t.value, ZFLCountChildren(option) != 0);
    }
    const std::u16string at = u"html_data_map[" + platform::utf8_to_utf16(std::to_string(*counter)) + u"]";
    if (int16_t r = ZFLSetLiteralByRefW(item, (at + u"[0]").c_str(), 0, t.name.c_str()); r != 0)
        return call_failed(r, kLocCGIDecodeLine);
    if (int16_t r = ZFLSetLiteralByRefW(item, (at + u"[1]").c_str(), 0, t.value.c_str()); r != 0)
        return call_failed(r, kLocCGIDecodeLine);
    ++*counter;
    return 0;
}

int16_t ZMCGITranslateHTMLEncodedToForm(SarvekEnvironment *env, VQSObject inPool, const char *contentType,
                                        VQSObject *form) {
    if (!env || !inPool || !contentType || !form) {
        ZM_REPORT(TB_ERRKIND_NEW, 0, kLocCGITranslate, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    *form = nullptr;
    VQSObject item = nullptr;
    VQSObject made = new_form_data_form(&item);
    if (!made) return -1;
    std::vector<char> buf(cgi::kCopyPiece);
    auto fail = [&](int16_t status) {
        ZFLDestroy(made);
        return status ? status : int16_t(-1);
    };
    // The pairs are counted first, so that a body of too many is refused before any of
    // them is built; then the body is read again from where it began.
    // One piece of the body into `buf`, counted against the limit of a request body: its
    // length, 0 at the end, -1 when the body is larger than the limit (reported).
    auto read_piece = [&](int64_t &total) -> int32_t {
        const int32_t n = DPRead(buf.data(), 1, static_cast<int32_t>(buf.size()), inPool);
        if (n <= 0) return 0;
        total += n;
        if (total > kMaxCGIBody)
            return refuse_form_data(kLocCGITranslate, kTranslatorData, "is larger than the limit of the request body");
        return n;
    };
    const int32_t start = DPTell(inPool);
    uint64_t pairs = 0;
    bool inPair = false;
    for (int64_t total = 0;;) {
        const int32_t n = read_piece(total);
        if (n < 0) return fail(-1);
        if (n == 0) break;
        for (int32_t i = 0; i < n; ++i) {
            if (buf[static_cast<size_t>(i)] == '&') {
                pairs += 1;
                inPair = false;
            } else {
                inPair = true;
            }
        }
    }
    if (inPair) ++pairs;
    if (pairs > cgi::kMaxFormDataPairs) {
        refuse_form_data(kLocCGITranslate, kTranslatorData,
                         "holds more than " + std::to_string(cgi::kMaxFormDataPairs) + " pairs");
        return fail(-1);
    }
    if (start < 0 || DPSeek(inPool, start, SEEK_SET) != 0) {
        ZM_REPORT_TEXT(TB_ERRKIND_CALL, -1, kLocCGITranslate, TB_MSG_CALL_FAILED, "the form data could not be read again");
        return fail(-1);
    }
    FormDataBuilder builder(item);
    std::string pair;
    uint64_t number = 0; // of the pair in the body, from 1
    int64_t total = 0;
    auto flush = [&](bool atAmpersand) -> int16_t {
        if (pair.empty()) {
            if (!atAmpersand) return 0; // the end of the body: no last pair
            return refuse_form_data(kLocCGITranslate, kTranslatorData,
                                    "holds an empty pair (pair " + std::to_string(number + 1) + ")");
        }
        // A pair refused for what it holds is the caller's form data, refused as such.
        Texts t;
        const int16_t refused = decode_pair(pair, &t, kLocCGITranslate, kTranslatorData, ++number);
        pair.clear();
        if (refused != 0) return refused;
        const int16_t r = builder.add(t);
        return r == 0 ? int16_t(0) : call_failed(r, kLocCGITranslate);
    };
    for (;;) {
        const int32_t n = read_piece(total);
        if (n < 0) return fail(-1);
        if (n == 0) break;
        for (int32_t i = 0; i < n; ++i) {
            const char c = buf[static_cast<size_t>(i)];
            if (c == '&') {
                if (int16_t r = flush(true); r != 0) return fail(r);
            } else {
                pair += c;
            }
        }
    }
    if (int16_t r = flush(false); r != 0) return fail(r);
    *form = made;
    return 0;
}

} // namespace tb::urlagent
