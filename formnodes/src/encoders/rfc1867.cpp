// The multipart canonicalizer. It walks the form through the form-node functions; when
// the form asks (its "transmitformat" or "saveformat" option, with the parameters
// "send-enclosures" and "send-form"), it re-marks the form as for a URL-encoded
// submission, so that only field values are sent as fields. The parts are made in
// memory first: the boundary is then chosen so that it occurs in none of them.
#include "encoders/rfc1867.h"

#include <sys/random.h>

#include <cerrno>
#include <string>

#include "DataPool.h"
#include "DataPoolManager.h"
#include "MIMEManager.h"
#include "OMUtils.h"
#include "encoders/canonicalizer_kit.h"
#include "formNodeP.h"
#include "formnode/node.h"
#include "formnode/scoped.h"
#include "formmodel/owned.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_compress.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_util_system.h"
#include "tamberly/zu_url.h"

// Builds a multipart/form-data body from a form and writes it to the pool in one piece. write_dom
// finds the trigger item, lets apply_format_option set the switches and re-mark the form, and then
// collects parts in a fixed order: fields, enclosures, the form itself. Re-marking must come
// before field_parts, which goes by the transmit marks. Only when all parts exist can
// choose_boundary pick a delimiter that none of them contains. Functions up to write_dom report
// their failures at one shared location; the helpers after it just return a status for their
// callers to report.
#define NC_SOURCE u"src/nodecompat/encoders/rfc1867"

namespace tb::nodecompat::encoders {
namespace {

using formmodel::OwnedRef;
using formmodel::OwnedText;

// Item types and options read here.
constexpr int16_t kCodeList = 0x200D;
constexpr int16_t kCodePopup = 0x200E;
constexpr int16_t kCodeRadio = 0x200F;
constexpr int16_t kCodeData = 0x2006;
constexpr int16_t kCodeTransmitFormat = 0x402F;
constexpr int16_t kCodeSaveFormat = 0x4028;
constexpr int16_t kCodeGroup = 0x400E;
constexpr int16_t kCodeValue = 0x4036;
constexpr int16_t kCodeFilename = 0x400A;
constexpr int16_t kCodeMimedata = 0x401F;
constexpr int16_t kCodeMimetype = 0x4020;
// Kinds of form-node look-ups.
constexpr uint32_t kFindOption = 0x10000u;
// Passed when the trigger item is looked up; the look-ups of format and data options pass
// kFindOption instead.
constexpr uint32_t kFindItem = 0x20000u;

// Write flags read here.
constexpr uint32_t kForTransmit = 0x02;
constexpr uint32_t kForSave = 0x04;
// When this flag is set, write_dom does not look at the format option at all: the marks stay as
// the caller left them and only fields are sent.
constexpr uint32_t kNoTransmitMarking = 0x80;

constexpr const char16_t *kUrlEncodedType = u"application/x-www-form-urlencoded";
// Limit on the attempts of choose_boundary, so that it ends even if every candidate is found in a
// part.
constexpr int kBoundaryDraws = 8;

int32_t write_dom(VQSObject, VQSObject, VQSObject, const TBWChar *, const TBWChar *, uint32_t, TBWChar **);

const char16_t *const kPrefixes[] = {u"/XFDL/C14N/multipart/form-data"};
const CanonicalizerClass kRfc1867Class{
    u"com.Tamberly.parsers.rfc1867.RFC1867Canonicalizer",
    kPrefixes,
    1,
    {3944, 3945, 3946, 3947, 3948, 3949, 3950},
    NC_SOURCE,
    &write_dom,
};
using Rfc1867 = Canonicalizer<kRfc1867Class>;

const int32_t kLoc = kRfc1867Class.locations.writeDom;

// Text of the form in the system code page.
int32_t narrow(const char16_t *text, std::string *out) {
    // Null and empty text both give an empty result and success, so callers may pass optional
    // values straight in.
    out->clear();
    if (!text || !text[0]) return 0;
    char *converted = nullptr;
    if (int32_t st = cp_convertWToA(text, &converted); st != 0 || !converted) {
        NC_CALL(kLoc, st);
        return -1;
    }
    out->assign(converted);
    // The converter hands over a buffer of its own, which is freed once its text has been copied.
    cp_freeA(converted);
    return 0;
}

// A literal the node keeps (empty when it has none).
std::u16string literal_of(VQSObject node) {
    TBWChar *literal = nullptr;
    if (!node || ZFLGetLiteralW(node, &literal) != 0 || !literal) return {};
    // Returned as a copy. apply_format_option relies on this: it overwrites the node's literal and
    // later needs the old text to put back.
    return literal;
}

std::u16string literal_by_ref(VQSObject node, const char16_t *reference, int16_t code) {
    TBWChar *literal = nullptr;
    if (!node || ZFLGetLiteralByRefW(node, reference, code, &literal) != 0 || !literal) return {};
    return literal;
}

// The node's type name and identifier (empty when it has none).
void info_of(VQSObject node, std::u16string *type, std::u16string *identifier) {
    TBWChar *t = nullptr, *id = nullptr;
    // Null is passed for what the caller did not ask for. On failure both pointers are reset, so
    // the caller gets empty strings and not half an answer.
    if (ZFLGetInfoW(node, type ? &t : nullptr, nullptr, nullptr, identifier ? &id : nullptr) != 0) t = id = nullptr;
    if (type) *type = t ? t : u"";
    if (identifier) *identifier = id ? id : u"";
}

// The call answers 0 for a node that may be sent.
bool transmitted(VQSObject node) { return ZFLOKToTransmit(node) == 0; }

// What the form asks to send.
struct Switches {
    // The defaults hold when no format option is found or marking is turned off: field values go
    // out, enclosures and the form do not.
    bool fields = true;
    bool enclosures = false;
    bool form = false;
};

// The value of the parameter `name` of a MIME type (empty when absent).
int32_t mime_param(VQSObject mime, const std::u16string &type, const char16_t *name, std::u16string *value) {
    OwnedText v;
    if (int32_t st = MIMEManager_GetParamW(mime, type.c_str(), name, v.out()); st != 0) {
        NC_CALL(kLoc, st);
        return -1;
    }
    *value = v.str();
    return 0;
}

// The format option and the re-marking of the form. Without a format option nothing
// changes. The option's literal is set back on every path once it was changed.
int32_t apply_format_option(VQSObject form, VQSObject trigger, uint32_t flags, Switches *sw) {
    // With both flags set, the transmit format wins over the save format.
    const int16_t code = (flags & kForTransmit) ? kCodeTransmitFormat : kCodeSaveFormat;
    VQSObject option = nullptr;
    std::u16string format;
    auto try_place = [&](VQSObject from, const char16_t *reference) {
        // The first place with a non-empty format wins, and later calls then do nothing. Without a
        // trigger item the first two places are passed over.
        if (option || !from) return;
        VQSObject found = ZFLDereferenceW(from, reference, code, kFindOption);
        std::u16string literal = literal_of(found);
        if (found && !literal.empty()) {
            option = found;
            format = literal;
        }
    };
    // From the most specific to the most general: the trigger item's own option, then "global" as
    // seen from the trigger, then "global.global" as seen from the form.
    try_place(trigger, nullptr);
    try_place(trigger, u"global");
    try_place(form, u"global.global");
    if (!option) return 0;

    OwnedRef mime;
    if (int32_t st = MIMEManager_GetSingleton(mime.out()); st != 0 || !mime) {
        NC_CALL(kLoc, st);
        return -1;
    }
    std::u16string enclosures, sendForm;
    // Both parameters are read before the option is touched, so a failure here leaves nothing to
    // restore.
    if (mime_param(mime, format, u"send-enclosures", &enclosures) != 0) return -1;
    if (mime_param(mime, format, u"send-form", &sendForm) != 0) return -1;
    // The comparison is exact: any value other than "on" leaves enclosures out.
    if (enclosures == u"on") sw->enclosures = true;
    if (sendForm == u"on") {
        sw->form = true;
    } else if (sendForm == u"only") {
        // "only" drops the fields but not the enclosures, which follow their own switch. With
        // send-enclosures "on" and send-form "only", the body holds enclosure parts and then the
        // form part.
        sw->form = true;
        sw->fields = false;
    }

    // Marked as a URL-encoded submission: only the values of fields are transmitted.
    int32_t st = ZFLSetLiteralW(option, kUrlEncodedType);
    // The marking has to run while the option holds the URL-encoded type, thus between the two
    // changes of the literal.
    if (st == 0) st = ZFLMarkTransmitFlagsW(form, trigger, flags, nullptr, 0, nullptr, 0);
    // Runs even when the marking failed, so that the form does not keep the borrowed type. The
    // earlier error, if there is one, is still the one reported.
    const int32_t restored = ZFLSetLiteralW(option, format.c_str());
    if (st == 0) st = restored;
    if (st != 0) {
        NC_CALL(kLoc, st);
        return -1;
    }
    return 0;
}

// A part without its delimiter line: headers, empty line, content.
std::string field_part(const std::string &name, const std::string &value) {
    // The empty line after the header ends the header block, and the value follows byte for byte.
    // For name "CITY" and value "Oslo" the part is the disposition line, an empty line and "Oslo";
    // write_dom adds the line end.
    return "content-disposition: form-data; name=\"" + escape_disposition_value(name) + "\"\r\n\r\n" + value;
}

int32_t missing_identifier() {
    NC_REPORT(TB_ERRKIND_NEW, 0, kLoc, TB_MSG_CALL_FAILED, nullptr);
    return -1;
}

// Makes one part for each transmitted option that yields a value. A first pass counts the
// transmitted pages, because the naming of every field depends on that number.
int32_t field_parts(VQSObject form, std::vector<std::string> *parts) {
    int32_t pages = 0;
    for (VQSObject p = ZFLGetChildren(form); p; p = ZFLGetNext(p)) {
        std::u16string type;
        info_of(p, &type, nullptr);
        if (transmitted(p) && type == u"page") ++pages;
    }
    for (VQSObject page = ZFLGetChildren(form); page; page = ZFLGetNext(page)) {
        if (!transmitted(page)) continue;
        for (VQSObject item = ZFLGetChildren(page); item; item = ZFLGetNext(item)) {
            if (!transmitted(item)) continue;
            const int16_t itemCode = ZFLGetRefCode(item);
            std::u16string itemId;
            info_of(item, nullptr, &itemId);
            // The name is built at the first transmitted option and reused for the rest of the
            // item. An item with no transmitted option therefore needs no identifier and cannot
            // fail for lack of one.
            bool named = false;
            std::string name;
            for (VQSObject option = ZFLGetChildren(item); option; option = ZFLGetNext(option)) {
                if (!transmitted(option)) continue;
                if (!named) {
                    std::u16string base;
                    // Radios of a group share the group's name; a radio without one falls back to
                    // its own identifier.
                    if (itemCode == kCodeRadio) base = literal_by_ref(item, nullptr, kCodeGroup);
                    if (base.empty()) base = itemId;
                    if (base.empty()) return missing_identifier();
                    // With two or more pages, equal identifiers on different pages must be kept
                    // apart: "CITY" on "PAGE2" becomes "PAGE2-CITY". A single page adds no prefix.
                    if (pages >= 2) {
                        std::u16string pageId;
                        info_of(page, nullptr, &pageId);
                        if (pageId.empty()) return missing_identifier();
                        base = pageId + u"-" + base;
                    }
                    if (narrow(base.c_str(), &name) != 0) return -1;
                    named = true;
                }
                std::u16string value = literal_of(option);
                if (value.empty()) continue;
                if (itemCode == kCodePopup || itemCode == kCodeList) {
                    // The option's own literal names the chosen cell, so the value is read from
                    // that cell through the option.
                    value = literal_by_ref(option, u"->", kCodeValue);
                } else if (itemCode == kCodeRadio) {
                    if (value != u"on") continue;
                    // The selected radio is sent as its identifier under the group's name; those
                    // not "on" were skipped just above.
                    value = itemId;
                }
                // A second test, because the look-up above may have replaced a non-empty literal
                // with nothing.
                if (value.empty()) continue;
                std::string bytes;
                if (narrow(value.c_str(), &bytes) != 0) return -1;
                parts->push_back(field_part(name, bytes));
            }
        }
    }
    return 0;
}

// The bytes of an enclosure, decoded from its "mimedata" option and base64-encoded again
// for the part, all in memory.
int32_t enclosure_body(VQSObject item, std::string *body) {
    body->clear();
    VQSObject mimedata = ZFLDereferenceW(item, nullptr, kCodeMimedata, kFindOption);
    if (!mimedata) return 0; // an enclosure without data sends no bytes
    uint8_t *bytes = nullptr; // kept by the node
    int32_t count = 0;
    // The bytes belong to the node and are not freed here; they are used up before this function
    // returns.
    if (int32_t st = ZFLGetBinMemLiteralByRefW(mimedata, nullptr, 0, &bytes, &count); st != 0) {
        NC_CALL(kLoc, st);
        return -1;
    }
    // Data of zero length counts as success with an empty body, so the part is still sent with its
    // headers.
    if (count <= 0 || !bytes) return 0;
    if (int32_t st = base64_lines(bytes, count, body); st != 0) {
        NC_CALL(kLoc, st);
        return -1;
    }
    return 0;
}

// Goes through the data items of every page without asking for transmit marks: the switch for
// enclosures is set only along with the re-marking that limits transmission to field values.
int32_t enclosure_parts(VQSObject form, std::vector<std::string> *parts) {
    for (VQSObject page = ZFLGetChildren(form); page; page = ZFLGetNext(page)) {
        for (VQSObject item = ZFLGetChildren(page); item; item = ZFLGetNext(item)) {
            if (ZFLGetRefCode(item) != kCodeData) continue;
            const std::u16string path = literal_by_ref(item, nullptr, kCodeFilename);
            // A data item without a file name is not treated as an enclosure and is passed over.
            if (path.empty()) continue;
            const std::u16string file = file_name_of(path);
            // A path made up of separators alone, such as "//", has no last component; this fails
            // the whole write instead of sending a nameless file.
            if (file.empty()) {
                NC_REPORT(TB_ERRKIND_NEW, 0, kLoc, TB_MSG_CALL_FAILED, path.c_str());
                return -1;
            }
            std::u16string id;
            info_of(item, nullptr, &id);
            std::string idBytes, fileBytes, typeBytes;
            if (narrow(id.c_str(), &idBytes) != 0 || narrow(file.c_str(), &fileBytes) != 0) return -1;
            const std::u16string mimeType = literal_by_ref(item, nullptr, kCodeMimetype);
            if (narrow(mimeType.c_str(), &typeBytes) != 0) return -1;
            std::string part = "content-disposition: form-data; name=\"" + escape_disposition_value(idBytes) +
                               "\"; filename=\"" + escape_disposition_value(fileBytes) + "\"\r\n";
            // A type holding a line break is no MIME type; it would add header lines.
            if (!typeBytes.empty() && typeBytes.find_first_of("\r\n") == std::string::npos)
                part += "content-type: " + typeBytes + "\r\n";
            part += "Content-Transfer-Encoding: base64\r\n\r\n";
            std::string body;
            if (enclosure_body(item, &body) != 0) return -1;
            // The content is the output of base64_lines, which has no line end of its own.
            parts->push_back(part + body);
        }
    }
    return 0;
}

// The whole form in its read MIME type, written by the form writer into memory.
int32_t form_part(VQSObject form, VQSObject trigger, std::vector<std::string> *parts) {
    OwnedText type, suffix;
    OwnedRef mime;
    int32_t st = ZFLGetReadMIMETypeW(form, type.out());
    // A form that was read without a MIME type gets the default one, so the part can name a type
    // and a suffix.
    if (st == 0 && type.empty()) st = ZUGetDefaultFormMIMETypeW(type.out());
    if (st == 0) st = MIMEManager_GetSingleton(mime.out());
    if (st == 0 && mime) st = MIMEManager_FindSuffixW(mime, type.get(), suffix.out());
    std::u16string encoding;
    // mime_param has already reported its failure, hence the plain return.
    if (st == 0 && mime && mime_param(mime, type.str(), u"content-encoding", &encoding) != 0) return -1;
    if (st != 0 || !mime || type.empty()) {
        NC_CALL(kLoc, st);
        return -1;
    }
    // A part's body is 7-bit text: a gzip form goes as its ASCII-armoured form.
    if (encoding == u"gzip") {
        OwnedText updated;
        // The form is both written in this type and announced with it below, so headers and
        // content agree on the encoding.
        if ((st = MIMEManager_UpdateParamW(mime, type.get(), u"content-encoding", u"asc-gzip", updated.out())) != 0) {
            NC_CALL(kLoc, st);
            return -1;
        }
        *type.out() = updated.release();
    }
    std::string suffixBytes, typeBytes;
    if (narrow(suffix.get(), &suffixBytes) != 0 || narrow(type.get(), &typeBytes) != 0) return -1;

    void *buffer = nullptr;
    Pool pool;
    // Opened for writing with no size given; the memory is handed back through the buffer pointer
    // and must be freed here on each path after the pool is open.
    pool.p = DPOpenMemW(&buffer, 0, u"wb");
    if (!pool.p) {
        NC_CALL(kLoc, 0);
        return -1;
    }
    st = ZFLWriteDocumentPoolW(form, pool.p, trigger, 0, type.get(), nullptr);
    // The length has to be asked for while the pool is open, and the buffer is read only after the
    // close.
    const int32_t length = DPTell(pool.p);
    const int32_t closed = pool.close();
    // The pool is closed before this test, so a failed write leaves no open pool behind. The first
    // cause known is reported: the write, then the close, then a bad length.
    if (st != 0 || closed != 0 || length < 0) {
        zt_free(buffer);
        NC_CALL(kLoc, st ? st : closed ? closed : -1);
        return -1;
    }
    std::string part = "content-disposition: form-data; name=\"form\"; filename=\"form." +
                       escape_disposition_value(suffixBytes) + "\"\r\ncontent-type: " + typeBytes + "\r\n\r\n";
    if (length > 0) part.append(static_cast<const char *>(buffer), static_cast<size_t>(length));
    zt_free(buffer);
    parts->push_back(std::move(part));
    return 0;
}

// The trigger item named by the option "triggeritem_reference" of the method URI, or
// none. -1 when the options cannot be decoded.
int32_t trigger_of(VQSObject form, const TBWChar *methodUri, VQSObject *trigger) {
    *trigger = nullptr;
    // No method URI, or one without "?", means no trigger item and is not an error.
    if (!methodUri) return 0;
    const std::u16string uri = methodUri;
    const size_t query = uri.find(u'?');
    if (query == std::u16string::npos) return 0;
    std::u16string reference;
    bool found = false;
    size_t at = query + 1;
    while (at < uri.size()) {
        // The query is cut at "&" and "=" before decoding, so an encoded "%26" or "%3D" stays
        // inside its value. Only the first "=" divides a pair, and a piece without one is skipped.
        size_t end = uri.find(u'&', at);
        if (end == std::u16string::npos) end = uri.size();
        const std::u16string pair = uri.substr(at, end - at);
        at = end + 1;
        const size_t eq = pair.find(u'=');
        if (eq == std::u16string::npos) continue;
        TBWChar *name = ZUURLDecodeW(pair.substr(0, eq).c_str());
        TBWChar *value = ZUURLDecodeW(pair.substr(eq + 1).c_str());
        const bool ok = name && value;
        if (ok && std::u16string(name) == u"triggeritem_reference") {
            // If the option occurs more than once, the last one counts.
            reference = value;
            found = true;
        }
        cp_freeW(name);
        cp_freeW(value);
        // A pair that cannot be decoded fails the call even when it is not the one looked for.
        // Both strings have been released by then.
        if (!ok) {
            NC_CALL(kLoc, -1);
            return -1;
        }
    }
    // A reference that names nothing leaves no trigger item.
    if (found && !reference.empty()) *trigger = ZFLDereferenceW(form, reference.c_str(), 0, kFindItem);
    return 0;
}

int32_t write_dom(VQSObject canonicalizer, VQSObject root, VQSObject pool, const TBWChar *methodUri,
                  const TBWChar *, uint32_t flags, TBWChar **writtenType) {
    if (!canonicalizer) {
        NC_INVALID(kLoc);
        return -1;
    }
    if (writtenType) *writtenType = nullptr;
    ObjectBlock *block = nullptr;
    if (fetch_object_block(kRfc1867Class, canonicalizer, &block, kLoc) != 0) return -1;
    if (!root || !pool) {
        NC_INVALID(kLoc);
        return -1;
    }
    VQSObject form = nullptr; // kept by the DOM node
    if (int32_t st = OMUtils_ConvertToFormNodeP(root, &form); st != 0 || !form) {
        NC_CALL(kLoc, st);
        return -1;
    }
    // Needed first, because both the re-marking and the writing of the whole form take the trigger
    // item.
    VQSObject trigger = nullptr;
    if (trigger_of(form, methodUri, &trigger) != 0) return -1;

    Switches sw;
    // Marking is tried only for a transmit or a save, and not when the caller has forbidden it.
    // Otherwise the existing marks and the default switches apply.
    if (!(flags & kNoTransmitMarking) && (flags & (kForTransmit | kForSave)) &&
        apply_format_option(form, trigger, flags, &sw) != 0)
        return -1;

    std::vector<std::string> parts;
    if (sw.fields && field_parts(form, &parts) != 0) return -1;
    if (sw.enclosures && enclosure_parts(form, &parts) != 0) return -1;
    // Comes after the option's own literal has been restored, so the form is written with its
    // original format and not with the URL-encoded type.
    if (sw.form && form_part(form, trigger, &parts) != 0) return -1;

    std::string boundary;
    if (choose_boundary(parts, &system_random, &boundary) != 0) {
        NC_CALL(kLoc, -1);
        return -1;
    }
    std::string body;
    for (const std::string &part : parts) {
        body += "--" + boundary + "\r\n";
        body += part;
        // Always: the value keeps its own line end, and the delimiter starts a line.
        body += "\r\n";
    }
    // The closing delimiter is written even if there are no parts; the body is then this one line.
    body += "--" + boundary + "--\r\n";
    if (DPWrite(body.data(), static_cast<int32_t>(body.size()), 1, pool) != 1) {
        NC_CALL(kLoc, errno);
        return -1;
    }
    // A caller that does not ask for the type gets the body alone. The type carries the boundary,
    // without which a receiver cannot split the body.
    if (!writtenType) return 0;
    const std::u16string type = u"multipart/form-data; boundary=" + std::u16string(boundary.begin(), boundary.end());
    return give_written_type(kRfc1867Class, type.c_str(), writtenType);
}

} // namespace

// Fills the whole buffer or returns -1; after a failure the contents must not be used.
int32_t system_random(uint8_t *bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        // getrandom may give fewer bytes than asked for, so the loop carries on from where the
        // last call stopped.
        const ssize_t n = ::getrandom(bytes + done, count - done, 0);
        if (n < 0) {
            // A call interrupted by a signal is simply repeated; other errors end the function.
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

// The source of randomness is a parameter, so a caller can supply its own; write_dom passes
// system_random. The output is set only on success.
int32_t choose_boundary(const std::vector<std::string> &parts, RandomSource random, std::string *boundary) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (int draw = 0; draw < kBoundaryDraws; ++draw) {
        uint8_t bytes[16];
        if (!random || random(bytes, sizeof bytes) != 0) return -1;
        std::string candidate(kBoundaryPrefix);
        // Each byte gives two digits, high half first: 0x3F adds "3F". Sixteen bytes add 32 digits
        // to the prefix.
        for (uint8_t b : bytes) {
            candidate += kDigits[b >> 4];
            candidate += kDigits[b & 0xF];
        }
        bool occurs = false;
        for (const std::string &part : parts) {
            // The candidate is searched without the leading dashes of a delimiter line, and in
            // headers as well as content. This is stricter than needed and rules out every
            // delimiter made from it.
            if (part.find(candidate) != std::string::npos) {
                occurs = true;
                break;
            }
        }
        if (!occurs) {
            *boundary = std::move(candidate);
            return 0;
        }
    }
    return -1;
}

// Keeps a name or file name inside its quoted header value: a quote would end it and a line break
// would start another header line. The name a"b becomes a%22b. A percent sign passes unchanged, so
// the result cannot be decoded without ambiguity.
std::string escape_disposition_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '"': out += "%22"; break;
        case '\r': out += "%0D"; break;
        case '\n': out += "%0A"; break;
        default: out += c;
        }
    }
    return out;
}

// Accepts both kinds of slash and ignores those at the end: "C:\docs\a.txt" gives "a.txt" and
// "/tmp/dir/" gives "dir". A path of slashes alone gives an empty name.
std::u16string file_name_of(std::u16string_view path) {
    size_t end = path.size();
    while (end > 0 && (path[end - 1] == u'/' || path[end - 1] == u'\\')) --end;
    const std::u16string_view kept = path.substr(0, end);
    const size_t cut = kept.find_last_of(u"/\\");
    return std::u16string(cut == std::u16string_view::npos ? kept : kept.substr(cut + 1));
}

// Encodes from one memory pool to another, then cuts the result into lines of at most 76
// characters. 100 bytes make 136 characters, thus a line of 76 and one of 60.
int32_t base64_lines(const uint8_t *bytes, int32_t count, std::string *out) {
    out->clear();
    if (count <= 0) return 0;
    void *view = const_cast<uint8_t *>(bytes);
    void *buffer = nullptr;
    Pool source, target;
    source.p = DPOpenMemW(&view, count, u"rb");
    target.p = DPOpenMemW(&buffer, 0, u"wb");
    int32_t st = source.p && target.p ? 0 : -1;
    // One run of base64 without line breaks; the lines are cut here.
    if (st == 0) st = B64EncodeFromPoolToPoolW(source.p, -1, target.p, nullptr, -1);
    // Read before the close below, since the pool can no longer be asked afterwards.
    const int32_t length = target.p ? DPTell(target.p) : -1;
    // Both pools are closed whatever happened before, and a close error counts only if nothing
    // failed earlier.
    if (int32_t cs = target.close(); st == 0) st = cs;
    if (int32_t cs = source.close(); st == 0) st = cs;
    if (st == 0 && length < 0) st = -1;
    if (st == 0) {
        const std::string_view text(static_cast<const char *>(buffer), static_cast<size_t>(length));
        for (size_t at = 0; at < text.size(); at += 76) {
            // The break goes before each line but the first, so the text does not end in one.
            if (at) *out += "\r\n";
            out->append(text.substr(at, 76));
        }
    }
    zt_free(buffer);
    return st;
}

int32_t register_rfc1867_canonicalizer() { return Rfc1867::register_class(); }

int32_t rfc1867_canonicalizer_on_startup() { return Rfc1867::run_on_startup(); }

} // namespace tb::nodecompat::encoders
