// Form-node methods: writing a form (to a data pool, a file or a string) through the
// canonicalizer that its MIME type and version select, writing one node, and duplicating
// nodes and whole forms. Merging, copying and pasting are not offered by this class.
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "Canonicalizer.h"
#include "DataPool.h"
#include "DataPoolFilter.h"
#include "DataPoolManager.h"
#include "Document.h"
#include "Element.h"
#include "MIMEManager.h"
#include "Node.h"
#include "OMUtils.h"
#include "ObjectModelManager.h"
#include "VQSUserData.h"
#include "VQX.h"
#include "capiruntime/legacy/legacy_rt.h"
#include "formNodeP.h"
#include "formNodeP_impl.h"
#include "formnode/node.h"
#include "formnode/slot_check.h"
#include "formnode/write_layout.h"
#include "formnode/write_options.h"
#include "formnode/writing.h"
#include "platform/replace_file.h"
#include "platform/utf.h"
#include "formmodel/owned.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_util_system.h"
#include "tamberly/xfdl_namespace.h"

#define NC_SOURCE u"DOMformNodeP"

namespace tb::nodecompat {
namespace {

using formmodel::OwnedRef;
using formmodel::OwnedText;

// Each method reports under its implementation id, one below its C id.
constexpr int32_t kLocWriteForm = NC_LOC(ZFLWriteForm);
constexpr int32_t kLocWriteFormPool = NC_LOC(ZFLWriteFormPool);
constexpr int32_t kLocCopyNode = NC_LOC(ZFLCopyNode);
constexpr int32_t kLocPasteNode = NC_LOC(ZFLPasteNode);
constexpr int32_t kLocWriteOption = NC_LOC(ZFLWriteOption);
constexpr int32_t kLocWriteFormToString = NC_LOC(ZFLWriteFormToString);
constexpr int32_t kLocMerge = NC_LOC(ZFLMerge);
constexpr int32_t kLocMergeOptions = NC_LOC(ZFLMergeOptions);
constexpr int32_t kLocWriteDocument = NC_LOC(ZFLWriteDocument);
constexpr int32_t kLocWriteDocumentPool = NC_LOC(ZFLWriteDocumentPool);
// The DOM method about to be called when a node turns out detached.
constexpr int32_t kLocGetOwnerDocument = 114444;

// Messages of the writer.
constexpr int32_t kMsgSaveFailed = 6992;      // "An error has occurred while saving the form. ..."
constexpr int32_t kMsgNeedsUFDL3 = 12330;     // "This function or operation requires at least a 3.0.0 UFDL form."
constexpr int32_t kMsgNoFilter = 12486;       // "ZFL_Unable_To_Find_Filter"
constexpr int32_t kMsgNoCanonicalizer = 12502; // "Unable to find the parser that understands ..."

// Events told to the listeners of the form's top node.
constexpr uint32_t kEventBeforeWrite = 24103;
constexpr uint32_t kEventWriteFailed = 24104;
constexpr uint32_t kEventWritten = 24105;

// Option codes whose literal names the MIME type of a transmit, save or signature write.
constexpr int16_t kCodeTransmitFormat = 0x402F;
constexpr int16_t kCodeSaveFormat = 0x4028;
constexpr int16_t kCodeSignFormat = 0x404C;

// A write for saving must add at least this many bytes, else the save counts as failed.
constexpr int32_t kMinimumSaveBytes = 5;

constexpr const char16_t *kFilterInterface = u"com.vexo.io.DataPoolFilter";
constexpr uint32_t kFilterVersion = 0x01000300u;
constexpr int16_t kNoMatch = 3;

// The canonical writers' flag that asks them to judge a whole form by the read's rule of
// names as they write it (the form's save or submission; never a signature's bytes), and
// the words that begin their refusal's text, and the form nodes' own.
constexpr uint32_t kWriteCheckNames = 0x01000000;
constexpr std::u16string_view kRefusalWords[] = {u"the form would not be read back, so nothing is written: ",
                                                 u"the form cannot be written as it stands, so nothing is written: "};

// The content-encoding filters of one write, closed together. The canonicalizer writes into
// the filter opened last, which writes into the one before it; so they close last-opened
// first, each flushing into a pool that is still open.
class FilterChain {
  public:
    FilterChain() = default;
    FilterChain(const FilterChain &) = delete;
    FilterChain &operator=(const FilterChain &) = delete;
    ~FilterChain() { static_cast<void>(close()); }
    void add(VQSObject pool) { pools_.push_back(pool); }
    bool empty() const { return pools_.empty(); }
    // Closes every filter; the first failing close's status (the others are still closed).
    int32_t close() {
        int32_t result = 0;
        while (!pools_.empty()) {
            VQSObject pool = pools_.back();
            pools_.pop_back();
            int32_t st = DPClose(&pool);
            if (st != 0 && result == 0) result = st;
        }
        return result;
    }

  private:
    std::vector<VQSObject> pools_;
};

// The MIME manager's operations that the writer needs, each answering a new string.
struct MimeManager {
    OwnedRef manager;
    int32_t open(int32_t location) {
        int32_t st = MIMEManager_GetSingleton(manager.out());
        if (st == 0 && !manager) st = -1;
        if (st != 0) NC_CALL(location, st);
        return st;
    }
    int32_t delete_param(std::u16string &mime, const char16_t *name, int32_t location) {
        OwnedText changed;
        int32_t st = MIMEManager_DeleteParamW(manager, mime.c_str(), name, changed.out());
        if (st != 0) {
            NC_CALL(location, st);
            return st;
        }
        if (changed.get()) mime = changed.str();
        return 0;
    }
    int32_t add_param(std::u16string &mime, const char16_t *name, const char16_t *value, int32_t location) {
        OwnedText changed;
        int32_t st = MIMEManager_AddParamW(manager, mime.c_str(), name, value, changed.out());
        if (st != 0) {
            NC_CALL(location, st);
            return st;
        }
        if (changed.get()) mime = changed.str();
        return 0;
    }
};

// The parts of a MIME type: type, subtype and parameters.
struct MimeParts {
    OwnedText type, subtype;
    TBWChar **names = nullptr, **values = nullptr;
    int32_t nameCount = 0, valueCount = 0;
    MimeParts() = default;
    MimeParts(const MimeParts &) = delete;
    MimeParts &operator=(const MimeParts &) = delete;
    ~MimeParts() {
        cp_freelistW(&names, nameCount);
        cp_freelistW(&values, valueCount);
    }
    int32_t split(VQSObject manager, const std::u16string &mime, int32_t location) {
        int32_t st = MIMEManager_BreakIntoPartsW(manager, mime.c_str(), type.out(), subtype.out(), &names, &nameCount,
                                                 &values, &valueCount);
        if (st == 0 && (!type.get() || !subtype.get())) st = -1;
        if (st != 0) NC_CALL(location, st);
        return st;
    }
};

// The node's owner document (a new reference) and its actual encoding ("UTF-8" when the
// document reports none).
int32_t document_encoding(VQSObject element, std::u16string *encoding, int32_t location) {
    OwnedRef document;
    int32_t st = Node_GetOwnerDocument(element, document.out());
    if (st == 0 && !document) st = -1;
    OwnedText actual;
    if (st == 0) st = Document_GetActualEncodingW(document, actual.out());
    if (st != 0) {
        NC_CALL(location, st);
        return st;
    }
    *encoding = actual.filled() ? actual.str() : u"UTF-8";
    return 0;
}

// The canonicalizer for the versioned method URI, else for the unversioned one; the URI
// that found it. None found: 12502 with the MIME type.
int32_t find_canonicalizer(const MimeParts &parts, uint32_t version, const std::u16string &options,
                           const std::u16string &mime, OwnedRef *canonicalizer, std::u16string *uri,
                           int32_t location) {
    OwnedRef manager;
    int32_t st = ObjectModelManager_GetSingleton(manager.out());
    if (st == 0 && !manager) st = -1;
    if (st != 0) {
        NC_CALL(location, st);
        return st;
    }
    const std::u16string type = parts.type.str(), subtype = parts.subtype.str();
    *uri = versioned_method_uri(type, subtype, version, options);
    st = ObjectModelManager_LookupCanonicalizerW(manager, uri->c_str(), canonicalizer->out());
    if (st == 0 && !*canonicalizer) {
        *uri = unversioned_method_uri(type, subtype, options);
        st = ObjectModelManager_LookupCanonicalizerW(manager, uri->c_str(), canonicalizer->out());
    }
    if (st != 0) {
        NC_CALL(location, st);
        return st;
    }
    if (!*canonicalizer) {
        NC_REPORT(TB_ERRKIND_NEW, 0, location, kMsgNoCanonicalizer, mime.c_str());
        return -1;
    }
    return 0;
}

// The child of `node` whose identifier is "global" (the global page of a form, the global
// item of a page), or null.
VQSObject global_child(VQSObject node) {
    for (VQSObject child = node ? ZFLGetChildren(node) : nullptr; child; child = ZFLGetNext(child)) {
        TBWChar *type = nullptr, *literal = nullptr, *computation = nullptr, *identifier = nullptr;
        if (ZFLGetInfoW(child, &type, &literal, &computation, &identifier) == 0 && identifier &&
            cp_strcmpW(identifier, u"global") == 0)
            return child;
    }
    return nullptr;
}

// The page of a node: the node itself or its nearest ancestor that is a page.
VQSObject page_of(VQSObject node) {
    for (VQSObject n = node; n; n = ZFLGetParent(n)) {
        uint32_t kind = 0;
        if (ZFLGetNodeType(n, &kind) == 0 && kind == kKindPage) return n;
    }
    return nullptr;
}

// The MIME type that a transmit, save or signature write takes from the form: the option's
// literal on the trigger item, then in the global item of the trigger's page, then in the
// form's global item (the items that the references "global" and "global.global" name,
// found by walking the form, so that no reference engine is needed). Empty when none of
// them has one.
int32_t format_option(VQSObject top, VQSObject trigger, int16_t code, std::u16string *value, int32_t location) {
    value->clear();
    const VQSObject places[] = {trigger, trigger ? global_child(page_of(trigger)) : nullptr,
                                global_child(global_child(top))};
    for (VQSObject item : places) {
        if (!item) continue;
        // A kept string of the node: read, never freed.
        TBWChar *literal = nullptr;
        if (int32_t st = ZFLGetLiteralByRefW(item, nullptr, code, &literal); st != 0) {
            NC_CALL(location, st);
            return st;
        }
        if (literal && literal[0]) {
            *value = literal;
            return 0;
        }
    }
    return 0;
}

// The clearing of the transmit marks that a plain write's marking left to the canonical
// writer: run when the write ends before the canonicalizer took it, or when the
// canonicalizer is none of the system's XFDL ones (only those clear as they walk).
struct OwedMarking {
    VQSObject top = nullptr, trigger = nullptr;
    uint32_t flags = 0;
    bool owed = false;
    OwedMarking() = default;
    OwedMarking(const OwedMarking &) = delete;
    OwedMarking &operator=(const OwedMarking &) = delete;
    ~OwedMarking() {
        if (owed) static_cast<void>(settle_marking(top, trigger, flags));
    }
    int32_t settle() {
        owed = false;
        return settle_marking(top, trigger, flags);
    }
};

// Whether the canonicalizer is one of the system's XFDL canonicalizers (by its class).
bool system_canonicalizer(VQSObject canonicalizer) {
    const char *name = canonicalizer && canonicalizer->vepv ? canonicalizer->vepv->className : nullptr;
    return name && std::string_view(name).starts_with("com.Tamberly.parsers.xfdl");
}

// Everything of a write between the notice before it and the closing of its filters:
// transmit marking, MIME type, filters, header line, canonicalizer and its write. The
// filters opened stay in `chain` for the caller to close.
} // namespace

bool pass_write_refusal(int32_t location) {
    // The newest record; one that only passes the failure on gives the refusal's text.
    TBWChar *said = nullptr;
    int32_t message = 0;
    ZERetrieveErrorW(0, nullptr, nullptr, nullptr, nullptr, &message, &said);
    const std::u16string text = said ? std::u16string(said) : std::u16string();
    cp_freeW(said);
    // A content type that the canonicalizer it elects refuses: the document writers were
    // given it as their fifth argument, as the canonicalizer was.
    // A refusal made under this function's own name already stands as the newest record.
    if (const char *own = function_name(location); message == TB_MSG_INVALID_PARAMETERS && own &&
                                                   text.rfind(platform::utf8_to_utf16(std::string(own) + ": "), 0) == 0)
        return true;
    static constexpr std::u16string_view kContentType = u"Canonicalizer_WriteDOM: the content type (its fifth argument) ";
    if (message == TB_MSG_INVALID_PARAMETERS && text.rfind(kContentType, 0) == 0 &&
        (location == kLocWriteDocument || location == kLocWriteDocumentPool)) {
        NC_REFUSE(location, platform::utf16_to_utf8(text.substr(kContentType.find(u"the content type"))).c_str());
        return true;
    }
    for (std::u16string_view words : kRefusalWords) {
        const size_t at = text.find(words);
        if (at == std::u16string::npos) continue;
        NC_REFUSE(location, platform::utf16_to_utf8(text.substr(at)).c_str());
        return true;
    }
    return false;
}

int32_t refuse_unreadable_names(VQSObject node, int32_t location) {
    VQSObject element = nullptr;
    if (element_of(node, &element, location, kLocGetOwnerDocument) != 0) return -1;
    return refuse_unreadable_element(element, location);
}

int32_t refuse_unreadable_element(VQSObject element, int32_t location) {
    OwnedRef document, root;
    int32_t st = Node_GetOwnerDocument(element, document.out());
    if (st == 0 && document) st = Document_GetDocumentElement(document, root.out());
    int32_t same = -1;
    if (st == 0 && root) st = VQSObject_Equals(root, element, &same);
    if (st != 0) {
        NC_CALL(location, st);
        return st;
    }
    // Only a whole form is read back; a node written alone (an option, a signed part) is
    // not a form of its own.
    if (!root || same != 0) return 0;
    VQSObject *results = nullptr;
    int32_t count = 0;
    if ((st = Document_PerformWorkW(document, u"NameFaults", nullptr, 0, &results, &count)) != 0) {
        NC_CALL(location, st);
        return st;
    }
    OwnedText faults;
    if (count >= 1 && results && results[0]) st = VQUDGetStringW(results[0], faults.out());
    if (results) VQSObject_ReleaseRefListW(results, count);
    if (st != 0) {
        NC_CALL(location, st);
        return st;
    }
    if (faults.empty()) return 0;
    const std::string why = "the form would not be read back, so nothing is written: " +
                            platform::utf16_to_utf8(faults.str()) + " (rename or remove the node, then write again)";
    NC_REFUSE(location, why.c_str());
    return -1;
}

namespace {

int32_t write_through_canonicalizer(VQSObject element, VQSObject top, VQSObject pool, VQSObject trigger,
                                    uint32_t flags, const char16_t *callerMime, FilterChain &chain,
                                    std::u16string *mimeOut, int32_t *startOut, int32_t location) {
    int32_t st = 0;
    OwedMarking owed;
    if (!(flags & kWriteNoTransmitMarking)) {
        // Without a mode or a MIME type given, the marking only clears, and may be left
        // to the walk.
        const bool plain = !callerMime && !(flags & (kWriteForTransmit | kWriteForSave | kWriteForSignature));
        st = plain ? mark_for_plain_write(top, trigger, flags) : ZFLMarkTransmitFlagsExW(top, trigger, flags, callerMime);
        if (st != 0) {
            NC_CALL(location, st);
            return st;
        }
        owed.top = top;
        owed.trigger = trigger;
        owed.flags = flags;
        owed.owed = plain;
    }
    // The starting MIME type: the caller's, else the one the form was read as, else the
    // system's default form type.
    std::u16string mime;
    if (callerMime) {
        mime = callerMime;
    } else {
        OwnedText read;
        if ((st = ZFLGetReadMIMETypeW(top, read.out())) != 0) {
            NC_CALL(location, st);
            return st;
        }
        if (read.filled()) {
            mime = read.str();
        } else {
            OwnedText fallback;
            if ((st = ZUGetDefaultFormMIMETypeW(fallback.out())) != 0 || fallback.empty()) {
                NC_CALL(location, st);
                return st ? st : -1;
            }
            mime = fallback.str();
        }
    }
    MimeManager mm;
    if ((st = mm.open(location)) != 0) return st;
    int16_t formatCode = 0;
    if (flags & kWriteForTransmit) formatCode = kCodeTransmitFormat;
    else if (flags & kWriteForSave) formatCode = kCodeSaveFormat;
    else if (flags & kWriteForSignature) formatCode = kCodeSignFormat;
    if (formatCode) {
        std::u16string format;
        if ((st = format_option(top, trigger, formatCode, &format, location)) != 0) return st;
        if (!format.empty()) mime = format;
        if ((flags & kWriteForSignature) && (st = mm.delete_param(mime, u"content-encoding", location)) != 0)
            return st;
    }
    if (flags & kWriteGzip) {
        if ((st = mm.delete_param(mime, u"content-encoding", location)) != 0) return st;
        if ((st = mm.add_param(mime, u"content-encoding", u"gzip", location)) != 0) return st;
    }
    const uint32_t version = ZFLGetFormVersion(top);
    std::u16string encoding;
    if ((st = document_encoding(element, &encoding, location)) != 0) return st;

    // The content-encoding filters, each over the pool before it.
    MimeParts parts;
    if ((st = parts.split(mm.manager, mime, location)) != 0) return st;
    VQSObject output = pool;
    bool headerDue = false;
    for (int32_t i = 0; i < parts.nameCount && i < parts.valueCount && !(flags & kWriteNoEncodingFilters); ++i) {
        if (!parts.names[i] || cp_stricmpW(parts.names[i], u"content-encoding") != 0) continue;
        const TBWChar *value = parts.values[i] ? parts.values[i] : u"";
        const TBWChar *criteria[] = {u"content-encoding", value};
        int16_t match = kNoMatch;
        OwnedRef filter;
        st = VQXLookupInterfaceW(VQSGetGlobalVQX(), kFilterInterface, kFilterVersion, 0, criteria, 2, &match,
                                 filter.out());
        if (st != 0) {
            NC_CALL(location, st);
            return st;
        }
        if (match == kNoMatch || !filter) {
            NC_REPORT(TB_ERRKIND_NEW, 0, location, kMsgNoFilter, value);
            return -1;
        }
        VQSObject opened = nullptr;
        if ((st = DPOpenFilterW(filter, output, u"wb", &opened)) != 0 || !opened) {
            NC_CALL(location, st);
            return st ? st : -1;
        }
        chain.add(opened);
        output = opened;
        if (version < kVersion60 && (st = DPSetOptionW(opened, u"oldlinebreak", u"OK")) != 0) {
            NC_CALL(location, st);
            return st;
        }
        if (ZUIsFormMIMETypeW(mime.c_str()) == 0) headerDue = true;
    }
    mm.manager.reset();

    OwnedText triggerReference;
    if (trigger && (st = ZFLGetReferenceExW(trigger, nullptr, nullptr, nullptr, -1, triggerReference.out())) != 0) {
        NC_CALL(location, st);
        return st;
    }
    const std::u16string options = build_write_options(flags, version, encoding.c_str(), triggerReference.get());
    if (headerDue) {
        // The MIME type on a line of its own before the encoded form, unencoded.
        const std::string line = platform::utf16_to_utf8(mime) + "\n";
        if (DPWrite(line.data(), 1, static_cast<int32_t>(line.size()), pool) != static_cast<int32_t>(line.size())) {
            NC_CALL(location, 0);
            return -1;
        }
    }
    OwnedRef canonicalizer;
    std::u16string uri;
    const Layout layout = layout_version(element, flags, version, parts.type.str(), parts.subtype.str());
    if ((st = find_canonicalizer(parts, layout.version, options, mime, &canonicalizer, &uri, location)) != 0)
        return st;
    if (owed.owed && !system_canonicalizer(canonicalizer) && (st = owed.settle()) != 0) {
        NC_CALL(location, st);
        return st;
    }
    // The bytes a signature covers are never judged by the rule of names. Any other write of
    // the whole form is: by the system's writers as they encode it, or (another
    // canonicalizer) by a walk of its names first.
    uint32_t writeFlags = flags & ~kWriteCheckNames;
    if (!(flags & kWriteForSignature)) {
        if (system_canonicalizer(canonicalizer)) writeFlags |= kWriteCheckNames;
        else if (refuse_unreadable_element(element, location) != 0) return -1;
    }
    if (flags & kWriteForSave) *startOut = DPTell(pool);
    OwnedText written;
    // The old layout of a form before 6.0 is asked to carry the whole tree; the bit is the
    // writer's own, never a caller's.
    const bool carried = layout.onlyIfCarried && system_canonicalizer(canonicalizer);
    const uint32_t own = writeFlags & ~static_cast<uint32_t>(kWriteOldLayoutOnlyIfCarried);
    st = Canonicalizer_WriteDOMW(canonicalizer, element, output, uri.c_str(), mime.c_str(),
                                 carried ? own | kWriteOldLayoutOnlyIfCarried : own, written.out());
    if (carried && st == 0 && written.view() == kOldLayoutDeclined) {
        // Nothing reached the pool: the form is written in the 6.0 layout, which the read
        // holds it in, with its own namespace.
        canonicalizer.reset();
        if ((st = find_canonicalizer(parts, kVersion60, options, mime, &canonicalizer, &uri, location)) != 0)
            return st;
        st = Canonicalizer_WriteDOMW(canonicalizer, element, output, uri.c_str(), mime.c_str(), own, written.out());
    }
    if (st != 0) {
        if (!pass_write_refusal(location)) NC_CALL(location, st);
        return st;
    }
    if (owed.owed && (st = owed.settle()) != 0) {
        NC_CALL(location, st);
        return st;
    }
    *mimeOut = written.get() ? written.str() : mime;
    return 0;
}

} // namespace

int32_t write_document_pool(VQSObject node, VQSObject pool, VQSObject trigger, uint32_t flags,
                            const char16_t *mimeType, char16_t **writtenType, int32_t location) {
    if (writtenType) *writtenType = nullptr;
    if (!node || !pool) {
        NC_INVALID(location);
        return -1;
    }
    VQSObject element = nullptr;
    if (element_of(node, &element, location, kLocGetOwnerDocument) != 0) return -1;
    VQSObject top = ZFLGetTopNode(node);
    if (!top) {
        NC_CALL(location, 0);
        return -1;
    }
    VQSObject eventValue = trigger ? trigger : top;
    if (int32_t st = VQSNotifyListenersOfObject(top, eventValue, kEventBeforeWrite); st != 0) {
        NC_CALL(location, st);
        return st;
    }
    FilterChain chain;
    std::u16string mime;
    int32_t start = 0;
    int32_t st = write_through_canonicalizer(element, top, pool, trigger, flags, mimeType, chain, &mime, &start,
                                             location);
    if (st != 0) {
        static_cast<void>(chain.close());
        static_cast<void>(VQSNotifyListenersOfObject(top, eventValue, kEventWriteFailed));
        return -1;
    }
    if ((st = chain.close()) != 0) {
        NC_CALL(location, st);
        return -1;
    }
    if ((flags & kWriteForSave) && DPTell(pool) - start < kMinimumSaveBytes) {
        NC_REPORT(TB_ERRKIND_NEW, 0, location, kMsgSaveFailed, nullptr);
        return -1;
    }
    if ((st = VQSNotifyListenersOfObject(top, eventValue, kEventWritten)) != 0) {
        NC_CALL(location, st);
        return -1;
    }
    if (writtenType) {
        *writtenType = cp_strdupW(mime.c_str());
        if (!*writtenType) {
            NC_NO_MEMORY(location);
            return -1;
        }
    }
    return 0;
}

// ---- saving to a file ----

namespace {

// Whether the regular file of the descriptor is on a file system that has no room left for
// this process (the blocks kept for root count for root only).
bool disk_full(int fd) {
    struct stat st {};
    struct statvfs vfs {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fstatvfs(fd, &vfs) != 0) return false;
    return (::geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail) == 0;
}

// Whether a stream written as it is refuses writing for want of room (/dev/full): a write of
// no bytes tells, and changes nothing of a device, a FIFO or a pipe.
bool stream_full(const platform::FileReplacement &file) {
    return file.streamed() && file.descriptor() >= 0 && ::write(file.descriptor(), "", 0) < 0 && errno == ENOSPC;
}

// Whether a FIFO or a pipe written as a stream has lost its reader (its write end polls as an
// error), which refused the write with EPIPE.
bool reader_gone(const platform::FileReplacement &file) {
    struct stat st {};
    pollfd p{file.descriptor(), POLLOUT, 0};
    return file.streamed() && p.fd >= 0 && ::fstat(p.fd, &st) == 0 && S_ISFIFO(st.st_mode) && ::poll(&p, 1, 0) == 1 &&
           (p.revents & POLLERR);
}

// Whether the regular file of the descriptor reached the size the process may give a file
// (RLIMIT_FSIZE), which refuses a write past it with EFBIG.
bool size_limit_reached(int fd) {
    struct rlimit limit {};
    struct stat st {};
    return fd >= 0 && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
           ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<rlim_t>(st.st_size) >= limit.rlim_cur;
}

// Reports a replacement that failed, in the replacement's words naming the file and why (a
// target of a kind no save writes, a name taken by another file, a folder or a file that
// may not be written, a full disk, a folder that takes no new files such as /proc).
void report_replacement(const platform::FileReplacement &file, const std::u16string &fileName, int err,
                        int32_t location, int callersErr = 0) {
    // The replacement's words hold the system's text where it is the reason: the record is
    // this function's own finding, whose text the system's is not put before.
    const std::string text = file.explain(callersErr);
    if (text.empty()) NC_REPORT(TB_ERRKIND_OS, err, location, TB_MSG_OS_ERROR, fileName.c_str());
    else NC_REPORT(TB_ERRKIND_NEW, err, location, TB_MSG_OS_ERROR, platform::utf8_to_utf16(text).c_str());
}

// ZFLWriteForm and ZFLWriteDocument: the form written into a new file that replaces the
// named one (or the file it names through its links) only once it is complete and on disk.
// The form is written through the descriptor that made the new file as it is encoded (a
// pool over that descriptor): its name is never opened again, and a refused write leaves
// the file as it was, the new file removed (see platform/replace_file.h).
int32_t write_file(VQSObject node, const char16_t *fileName, VQSObject trigger, uint32_t flags,
                   const char16_t *mimeType, char16_t **writtenType, int32_t location) {
    if (writtenType) *writtenType = nullptr;
    if (!node || !fileName || !fileName[0]) {
        NC_REFUSE(location, !node ? "the node (its first argument) is null"
                                  : !fileName ? "the file name (its second argument) is null"
                                              : "the file name (its second argument) is empty");
        return -1;
    }
    auto drop_type = [&] {
        if (writtenType) {
            cp_freeW(*writtenType);
            *writtenType = nullptr;
        }
    };
    const bool wait = !(flags & kWriteNoWait);
    flags &= ~uint32_t(kWriteNoWait);
    const int32_t st = write_replacing(
        fileName, location,
        [&](VQSObject pool) {
            const int32_t written = write_document_pool(node, pool, trigger, flags | kWriteStreamed, mimeType,
                                                        writtenType, location);
            if (written != 0 && !pass_write_refusal(location))
                NC_REPORT(TB_ERRKIND_CALL, written, location, TB_MSG_CALL_FAILED, fileName);
            return written;
        },
        wait);
    if (st != 0) drop_type();
    return st;
}

} // namespace

int32_t write_replacing(const char16_t *fileName, int32_t location, const std::function<int32_t(VQSObject)> &fill,
                        bool wait) {
    // A write refused leaves the file as it was: the content goes into a new file beside it.
    // A file the caller may not write is refused by the replacement, as for every writer.
    const std::string path = platform::utf16_to_utf8(fileName);
    platform::FileReplacement file;
    if (int err = file.open(path, wait); err != 0) {
        report_replacement(file, fileName, err, location);
        return -1;
    }
    VQSObject pool = DPOpenDescriptor(file.descriptor(), "wb");
    if (!pool) {
        NC_CALL(location, -1);
        return -1;
    }
    const int32_t st = fill(pool);
    const int32_t closed = DPClose(&pool);
    if (st != 0 || closed != 0) {
        // A write the disk (or a device) had no room for, past the size a file may have, or
        // into a pipe whose reader stopped, is said so (the pool's own record holds only its errno); the new file is removed
        // and the file stays as it was.
        const int fd = file.descriptor();
        const int why = disk_full(fd) || stream_full(file) ? ENOSPC
                        : size_limit_reached(fd)                ? EFBIG
                        : reader_gone(file)                     ? EPIPE
                                                                : 0;
        if (why) report_replacement(file, fileName, why, location, why);
        else if (st == 0) NC_REPORT(TB_ERRKIND_CALL, closed, location, TB_MSG_CALL_FAILED, fileName);
        file.discard();
        return -1;
    }
    if (int err = file.commit(); err != 0) {
        report_replacement(file, fileName, err, location);
        return -1;
    }
    return 0;
}

namespace {

// ---- the slots ----

int32_t zfl_write_document_pool(VQSObject node, VQSObject pool, VQSObject trigger, uint32_t flags,
                                const TBWChar *mimeType, TBWChar **writtenType) {
    return write_document_pool(node, pool, trigger, flags & ~uint32_t(kWriteStreamed), mimeType, writtenType,
                               kLocWriteDocumentPool);
}

int32_t zfl_write_form_pool(VQSObject node, VQSObject pool, VQSObject trigger, uint32_t flags) {
    if (!node || !pool) {
        NC_INVALID(kLocWriteFormPool);
        return -1;
    }
    if (int32_t st = ZFLWriteDocumentPoolW(node, pool, trigger, flags & ~uint32_t(kWriteStreamed), nullptr, nullptr);
        st != 0) {
        if (!pass_write_refusal(kLocWriteFormPool)) NC_CALL(kLocWriteFormPool, st);
        return -1;
    }
    return 0;
}

int32_t zfl_write_form(VQSObject node, const TBWChar *fileName, VQSObject trigger, uint32_t flags) {
    return write_file(node, fileName, trigger, flags, nullptr, nullptr, kLocWriteForm);
}

int32_t zfl_write_document(VQSObject node, const TBWChar *fileName, VQSObject trigger, uint32_t flags,
                           const TBWChar *mimeType, TBWChar **writtenType) {
    return write_file(node, fileName, trigger, flags, mimeType, writtenType, kLocWriteDocument);
}

// The form as a string: the bytes that the writer produced, decoded by the encoding that
// the writer declared for them (the document's own), not by the system code page.
int32_t zfl_write_form_to_string(VQSObject node, TBWChar **text, VQSObject trigger, uint32_t flags) {
    constexpr int32_t loc = kLocWriteFormToString;
    if (text) *text = nullptr;
    if (!node || !text) {
        NC_INVALID(loc);
        return -1;
    }
    const uint32_t version = ZFLGetFormVersion(node);
    if (version == 0) {
        NC_CALL(loc, 0);
        return -1;
    }
    if (version < kVersion30) {
        NC_REPORT(TB_ERRKIND_NEW, 0, loc, kMsgNeedsUFDL3, nullptr);
        return -1;
    }
    VQSObject element = nullptr;
    if (element_of(node, &element, loc, kLocGetOwnerDocument) != 0) return -1;
    std::u16string encoding;
    if (document_encoding(element, &encoding, loc) != 0) return -1;
    void *buffer = nullptr;
    VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
    if (!pool) {
        NC_CALL(loc, 0);
        return -1;
    }
    // The node's own slot, as the class has it (not through the C function).
    auto own = reinterpret_cast<formNodeP_ZFLWriteFormPool_SlotW>(
        node->vepv->levels[formNodeP_LEVEL]->slots[formNodeP_Slot_ZFLWriteFormPool]);
    int32_t st = own ? own(node, pool, trigger, flags) : -1;
    const int32_t length = DPTell(pool);
    int32_t closed = DPClose(&pool);
    if (st != 0 || closed != 0 || length < 0) {
        zt_free(buffer);
        if (st == 0 || !pass_write_refusal(loc)) NC_CALL(loc, st ? st : closed ? closed : -1);
        return -1;
    }
    const std::string charset = platform::utf16_to_utf8(encoding);
    st = cp_convertAToWWithCharSetEx(length ? static_cast<const char *>(buffer) : "", length, charset.c_str(), text);
    zt_free(buffer);
    if (st != 0 || !*text) {
        NC_CALL(loc, st ? st : -1);
        cp_freeW(*text);
        *text = nullptr;
        return -1;
    }
    return 0;
}

// One node's own subtree, written by the canonicalizer of its form's type and version with
// its document's encoding; no events, filters or transmit marking.
int32_t zfl_write_option(VQSObject node, VQSObject pool, int16_t, int16_t, VQSObject, int32_t *start,
                         int32_t *end) {
    constexpr int32_t loc = kLocWriteOption;
    if (start) *start = 0;
    if (end) *end = 0;
    if (!node || !pool) {
        NC_INVALID(loc);
        return -1;
    }
    VQSObject element = nullptr;
    if (element_of(node, &element, loc, kLocGetOwnerDocument) != 0) return -1;
    const uint32_t version = ZFLGetFormVersion(node);
    OwnedText mime;
    int32_t st = ZFLGetReadMIMETypeW(node, mime.out());
    if (st == 0 && mime.empty()) st = ZUGetDefaultFormMIMETypeW(mime.out());
    if (st != 0 || mime.empty()) {
        NC_CALL(loc, st ? st : -1);
        return -1;
    }
    MimeManager mm;
    if (mm.open(loc) != 0) return -1;
    MimeParts parts;
    if (parts.split(mm.manager, mime.str(), loc) != 0) return -1;
    std::u16string encoding;
    if (document_encoding(element, &encoding, loc) != 0) return -1;
    const std::u16string options = u"encoding=" + escape_option_value(encoding);
    OwnedRef canonicalizer;
    std::u16string uri;
    if (find_canonicalizer(parts, version, options, mime.str(), &canonicalizer, &uri, loc) != 0) return -1;
    st = Canonicalizer_WriteDOMW(canonicalizer, element, pool, uri.c_str(), mime.get(), 0, nullptr);
    if (st != 0) {
        NC_CALL(loc, st);
        return -1;
    }
    return 0;
}

int32_t zfl_merge(VQSObject, VQSObject, int16_t) {
    NC_REPORT(TB_ERRKIND_NEW, 0, kLocMerge, TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}

int32_t zfl_merge_options(VQSObject, VQSObject, int16_t) {
    NC_REPORT(TB_ERRKIND_NEW, 0, kLocMergeOptions, TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}

int32_t zfl_copy_node(VQSObject, VQSObject *copy) {
    if (copy) *copy = nullptr;
    NC_REPORT(TB_ERRKIND_NEW, 0, kLocCopyNode, TB_MSG_UNIMPLEMENTED, nullptr);
    return -1;
}

VQSObject zfl_paste_node(VQSObject, VQSObject, int16_t, const TBWChar *) {
    NC_REPORT(TB_ERRKIND_NEW, 0, kLocPasteNode, TB_MSG_UNIMPLEMENTED, nullptr);
    return nullptr;
}

} // namespace

void fill_writing_slots(FormNodeTable &table) {
    NC_SLOT(table, ZFLWriteForm, zfl_write_form);
    NC_SLOT(table, ZFLDuplicate, duplicate_node);
    NC_SLOT(table, ZFLWriteFormPool, zfl_write_form_pool);
    NC_SLOT(table, ZFLCopyNode, zfl_copy_node);
    NC_SLOT(table, ZFLPasteNode, zfl_paste_node);
    NC_SLOT(table, ZFLWriteOption, zfl_write_option);
    NC_SLOT(table, ZFLWriteFormToString, zfl_write_form_to_string);
    NC_SLOT(table, ZFLMerge, zfl_merge);
    NC_SLOT(table, ZFLMergeOptions, zfl_merge_options);
    NC_SLOT(table, ZFLWriteDocument, zfl_write_document);
    NC_SLOT(table, ZFLWriteDocumentPool, zfl_write_document_pool);
}

} // namespace tb::nodecompat
