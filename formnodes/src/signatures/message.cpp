// The bytes a signature covers, and the check that they fully determine the signed
// content.
//
// The canonical writers stay byte-exact to the bytes that existing signatures cover, so
// some different documents give the same bytes (docs/decisions.md lists the constructs).
// A signature over such content would also accept the twin document, so the layer
// refuses to sign it and rates a verified signature over it unverifiable. Two of the
// constructs are normalised in the form before signing, because the bytes already ignore
// them: edge white space of attribute values (the writers trim it) and, in the old
// layout, white space inside mime data (dropped there). And the covered items get the
// layout of their last child that the read of the saved form gives them, so that what is
// signed in memory after a change of the tree is what every reader of the saved form reads.
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "DataPool.h"
#include "Document.h"
#include "Element.h"
#include "MIMEManager.h"
#include "NamedNodeMap.h"
#include "Node.h"
#include "formNodeP.h"
#include "formmodel/owned.h"
#include "formnode/node.h"
#include "platform/ascii.h"
#include "signatures/signatures.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/debugdump.h"
#include "tamberly/debuglog.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_forms.h"

#define NC_SOURCE u"digisign_message"

namespace tb::nodecompat::digisign {
namespace {

using formmodel::OwnedRef;
using formmodel::OwnedText;

constexpr uint32_t kWriteForSignature = 0x20u;
constexpr uint32_t kWriteRemoveCval = 0x200u;
constexpr uint32_t kVersion60 = 0x06000000u;

constexpr uint16_t kElementNode = 1;
constexpr uint16_t kTextNode = 3;
constexpr uint16_t kCdataNode = 4;
constexpr uint16_t kCommentNode = 8;

const char16_t *kXmlnsUri = u"http://www.w3.org/2000/xmlns/";

uint32_t write_flags(const SignParams &params) {
    const char16_t *cval = first_param(params, u"cval");
    return kWriteForSignature | (cval && cp_strcmpW(cval, u"off") == 0 ? kWriteRemoveCval : 0u);
}

// At the sign-message level: the length and SHA-256 digest of the bytes to the debug
// log, never the bytes, which hold the form's data; the bytes themselves go to the
// sign-message dump, a new file of the log folder that only the user can read.
void log_bytes(const char *heading, const char16_t *wideHeading, const void *bytes, int32_t length) {
    if (VQSGetLoggingLevel() < 1000) return;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    char hex[2 * EVP_MAX_MD_SIZE + 1] = {};
    if (EVP_Digest(length > 0 ? bytes : "", length > 0 ? static_cast<size_t>(length) : 0u, md, &n, EVP_sha256(),
                   nullptr) == 1)
        for (unsigned int i = 0; i < n; ++i) std::snprintf(hex + 2 * i, 3, "%02x", md[i]);
    ActualOnDebugStringf("%s%d bytes, SHA-256 %s", heading, length, hex);
    ActualOnDebugSignMessageW(wideHeading, bytes, length);
}

// Writes the signed bytes into `pool`.
int32_t write_signed(VQSObject form, VQSObject item, const SignParams &params, VQSObject pool) {
    TBWChar *written = nullptr;
    int16_t st = ZFLWriteDocumentPoolW(form, pool, item, write_flags(params), nullptr, &written);
    cp_freeW(written);
    return st;
}

std::u16string text_of(VQSObject node) {
    OwnedText value;
    if (Node_GetNodeValueW(node, value.out()) != 0 || !value.p) return {};
    return value.p;
}

std::u16string name_of(VQSObject node, int32_t (*getter)(VQSObject, TBWChar **)) {
    OwnedText value;
    if (getter(node, value.out()) != 0 || !value.p) return {};
    return value.p;
}

bool edge_space(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

bool has_edge_space(const std::u16string &s) {
    return !s.empty() && (edge_space(s.front()) || edge_space(s.back()));
}

// What the normalisation of the covered nodes reads of the form.
struct Scan {
    bool old = false; // written in the old layout (forms below 6.0)
};

// Edge white space of the attribute values (not of namespace declarations) is trimmed.
void trim_attributes(VQSObject element) {
    OwnedRef map;
    if (Node_GetAttributes(element, map.out()) != 0 || !map) return;
    uint32_t count = 0;
    NamedNodeMap_GetLength(map, &count);
    for (uint32_t i = 0; i < count; ++i) {
        OwnedRef attr;
        if (NamedNodeMap_Item(map, i, attr.out()) != 0 || !attr) continue;
        if (name_of(attr, &Node_GetNamespaceURIW) == kXmlnsUri) continue;
        const std::u16string value = text_of(attr);
        if (has_edge_space(value)) {
            const std::u16string cut(platform::trim(value));
            Node_SetNodeValueW(attr, cut.c_str());
        }
    }
}

// In the old layout, white space inside the text of mime data is dropped.
void pack_mime_data(Scan &s, VQSObject element) {
    if (!s.old || name_of(element, &Node_GetLocalNameW) != u"mimedata") return;
    OwnedRef child;
    Node_GetFirstChild(element, child.out());
    for (VQSObject c = child; c;) {
        uint16_t type = 0;
        Node_GetNodeType(c, &type);
        if (type == kTextNode || type == kCdataNode) {
            const std::u16string text = text_of(c);
            std::u16string packed;
            for (char16_t ch : text)
                if (!edge_space(ch)) packed += ch;
            if (packed.size() != text.size()) Node_SetNodeValueW(c, packed.c_str());
        }
        OwnedRef next;
        Node_GetNextSibling(c, next.out());
        child.reset(next.release());
        c = child;
    }
}

} // namespace

namespace {

// The signed bytes in a new buffer (zt_free), without telling the log.
int32_t generate_unlogged(VQSObject form, VQSObject item, const SignParams &params, uint8_t **bytes,
                          int32_t *length) {
    constexpr int32_t loc = kLocGenerateSignatureMessage;
    if (bytes) *bytes = nullptr;
    if (length) *length = 0;
    if (!form || !item || !bytes || !length) {
        NC_INVALID(loc);
        return 107;
    }
    void *buffer = nullptr;
    VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
    if (!pool) {
        NC_CALL(loc, -1);
        return -1;
    }
    int32_t st = write_signed(form, item, params, pool);
    const int32_t size = DPTell(pool);
    const int16_t closed = DPClose(&pool);
    if (st != 0 || closed != 0 || size < 0) {
        zt_free(buffer);
        st = st ? st : closed ? closed : -1;
        NC_CALL(loc, st);
        return st;
    }
    *bytes = static_cast<uint8_t *>(buffer);
    *length = size;
    return 0;
}

} // namespace

int32_t generate_signature_message(VQSObject form, VQSObject item, const SignParams &params, uint8_t **bytes,
                                   int32_t *length) {
    int32_t st = generate_unlogged(form, item, params, bytes, length);
    if (st == 0) log_bytes("_GenerateSignatureMessage(): ", u"_GenerateSignatureMessage():", *bytes, *length);
    return st;
}

int32_t generate_signature_message_to_pool(VQSObject form, VQSObject item, const SignParams &params,
                                           VQSObject pool) {
    constexpr int32_t loc = kLocGenerateSignatureMessage;
    if (!form || !item || !pool) {
        NC_INVALID(loc);
        return 107;
    }
    // The bytes for the log are a copy of their own, written before the caller's.
    if (VQSGetLoggingLevel() >= 1000) {
        uint8_t *copy = nullptr;
        int32_t size = 0;
        if (generate_unlogged(form, item, params, &copy, &size) == 0)
            log_bytes("_GenerateSignatureMessageToPool(): ", u"_GenerateSignatureMessageToPool():", copy, size);
        zt_free(copy);
    }
    int32_t st = write_signed(form, item, params, pool);
    if (st != 0) NC_CALL(loc, st);
    return st;
}

namespace {

// Writes the item's signed bytes (and drops them), which leaves the write's transmit marks
// of the signature's filters on the form.
int32_t refresh_marks(VQSObject item) {
    TBWChar *kept = nullptr; // kept by the node: copied, never freed
    if (int16_t st = ZFLGetLiteralByRefW(item, nullptr, 0x404C, &kept); st != 0) return st;
    const std::u16string signformat = kept ? kept : u"";
    SignParams params;
    int32_t st = parse_sign_format_string(nullptr, kOpAvailability, kept ? signformat.c_str() : nullptr, &params,
                                          nullptr, nullptr, nullptr, 0);
    uint8_t *bytes = nullptr;
    int32_t length = 0;
    VQSObject form = st == 0 ? ZFLGetTopNode(item) : nullptr;
    if (st == 0 && !form) st = -1;
    if (st == 0) st = generate_unlogged(form, item, params, &bytes, &length); // no message to sign: not dumped
    zt_free(bytes);
    cleanup_parameters(&params);
    return st;
}

// The signature item's element, its entry and the root element of its form, with the
// signature's bit written into the lock sets of the nodes it covers (the lock work follows
// the marks of the last write: the signed bytes are written first, unless the caller has
// just written them; writing the bits changes nothing while the signature is not active).
struct Covered {
    OwnedRef element, root;
    int32_t index = -1;
};

int32_t mark_covered(VQSObject item, bool marksWritten, int32_t location, Covered &c) {
    if (!item) {
        NC_INVALID(location);
        return 107;
    }
    TBFormGlobals *table = nullptr;
    int32_t st = get_sig_info(item, c.element.out(), &table, &c.index);
    if (st == 0 && (!table || c.index < 0)) st = -1;
    if (st == 0 && !marksWritten) st = refresh_marks(item);
    if (st == 0) st = apply_signature_locks(item, LOCK_NODES | LOCK_NODES_ON);
    OwnedRef document;
    if (st == 0) st = Node_GetOwnerDocument(c.element, document.out());
    if (st == 0 && document) st = Document_GetDocumentElement(document, c.root.out());
    if (st == 0 && !c.root) st = -1;
    if (st != 0) NC_CALL(location, st);
    return st;
}

} // namespace

int32_t normalize_signed_content(VQSObject item, int32_t location) {
    Covered c;
    if (int32_t st = mark_covered(item, false, location, c); st != 0) return st;
    Scan s;
    s.old = ZFLGetFormVersion(item) < kVersion60;
    // The layout the read of the saved form gives the covered items, first: the content
    // checks below judge the nodes the bytes are written from.
    if (!s.old) {
        if (int32_t st = lay_out_signed_targets(c.element, c.index, location); st != 0) return st;
    }
    // The elements the signed bytes are written from whose values change, found by a walk of
    // the document's own; each is changed through the node interface.
    std::vector<ToNormalize> targets;
    if (int32_t st = signed_content_to_normalize(c.element, c.index, s.old, location, &targets); st != 0) return st;
    for (const ToNormalize &t : targets) {
        if (t.what & kTrimAttributes) trim_attributes(t.element);
        if (t.what & kPackMimeData) pack_mime_data(s, t.element);
        VQSObject_ReleaseRef(t.element);
    }
    return 0;
}

int32_t check_signed_content(VQSObject item, int32_t location, char16_t **found, bool marksWritten) {
    if (!found) {
        NC_INVALID(location);
        return 107;
    }
    *found = nullptr;
    Covered c;
    if (int32_t st = mark_covered(item, marksWritten, location, c); st != 0) return st;
    return find_signed_construct(c.element, c.index, ZFLGetFormVersion(item) < kVersion60, location, found);
}

// The first element among `node` and its following siblings (`node` itself counts when
// `self`), or none.
OwnedRef element_from(VQSObject node, bool self) {
    OwnedRef at;
    if (self) {
        if (VQSObject_AddRef(node) != 0) return at;
        at.reset(node);
    } else {
        Node_GetNextSibling(node, at.out());
    }
    while (at) {
        uint16_t type = 0;
        Node_GetNodeType(at, &type);
        if (type == kElementNode) break;
        OwnedRef next;
        Node_GetNextSibling(at, next.out());
        at = std::move(next);
    }
    return at;
}

} // namespace tb::nodecompat::digisign
