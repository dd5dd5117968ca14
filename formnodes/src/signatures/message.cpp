// The bytes a signature covers, and the check that they fully determine the signed
// content.
//
// The canonical writers stay byte-exact to the bytes that existing signatures cover, so
// some different documents give the same bytes (docs/decisions.md lists the constructs).
// A signature over such content would also accept the twin document, so the layer
// refuses to sign it and rates a verified signature over it unverifiable. Two of the
// constructs are normalised in the form before signing, because the bytes already ignore
// them: edge white space of attribute values (the writers trim it) and, in the old
// layout, white space inside mime data (dropped there).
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

bool only_space(const std::u16string &s) {
    for (char16_t c : s)
        if (!edge_space(c)) return false;
    return true;
}

struct Scan {
    VQSObject item = nullptr; // the signature item's element
    bool old = false;         // written in the old layout (forms below 6.0)
    bool fix = false;         // normalise what the bytes ignore instead of reporting it
    std::u16string xfdlUri;   // the form's XFDL namespace
    std::u16string found;     // the first construct found
    int32_t status = 0;
};

bool covered(Scan &s, VQSObject element) {
    int32_t yes = -1;
    int32_t st = Node_CheckSignatureStatus(element, 1, s.item, 1, &yes);
    if (st != 0) s.status = st;
    return st == 0 && yes == 0;
}

// A declaration of `prefix` on an ancestor of `element` that gives `uri` again after a
// nearer ancestor bound the prefix to another namespace.
bool rebound(VQSObject element, const std::u16string &prefix, const std::u16string &uri) {
    const std::u16string qname = prefix.empty() ? u"xmlns" : u"xmlns:" + prefix;
    OwnedRef at;
    Node_GetParentNode(element, at.out());
    bool other = false;
    while (at) {
        uint16_t type = 0;
        if (Node_GetNodeType(at, &type) != 0 || type != kElementNode) break;
        int32_t present = -1;
        const std::u16string local = prefix.empty() ? u"xmlns" : prefix;
        if (Element_HasAttributeNSW(at, kXmlnsUri, local.c_str(), &present) == 0 && present == 0) {
            OwnedText value;
            Element_GetAttributeNSW(at, kXmlnsUri, local.c_str(), value.out());
            const std::u16string v = value.p ? value.p : u"";
            if (v != uri) other = true;
            else if (other) return true;
            else return false; // the same binding already in force: nothing between
        }
        OwnedRef up;
        Node_GetParentNode(at, up.out());
        at.reset(up.release());
    }
    (void)qname;
    return false;
}

void note(Scan &s, const std::u16string &what, VQSObject element) {
    if (!s.found.empty()) return;
    s.found = what + u" in <" + name_of(element, &Node_GetNodeNameW) + u">";
}

void scan_attributes(Scan &s, VQSObject element) {
    OwnedRef map;
    if (Node_GetAttributes(element, map.out()) != 0 || !map) return;
    uint32_t count = 0;
    NamedNodeMap_GetLength(map, &count);
    for (uint32_t i = 0; i < count; ++i) {
        OwnedRef attr;
        if (NamedNodeMap_Item(map, i, attr.out()) != 0 || !attr) continue;
        const std::u16string uri = name_of(attr, &Node_GetNamespaceURIW);
        const std::u16string value = text_of(attr);
        if (uri == kXmlnsUri) {
            if (s.old) continue; // the old layout writes no declarations
            std::u16string prefix = name_of(attr, &Node_GetPrefixW).empty() ? u"" : name_of(attr, &Node_GetLocalNameW);
            if (rebound(element, prefix, value)) note(s, u"a namespace prefix rebound between declaration and use", element);
            continue;
        }
        if (has_edge_space(value)) {
            if (s.fix) {
                const std::u16string cut(platform::trim(value));
                Node_SetNodeValueW(attr, cut.c_str());
            } else {
                note(s, u"an attribute value with leading or trailing white space", element);
            }
        }
        if (value.find(u"&#") != std::u16string::npos) note(s, u"a character reference spelt in an attribute value", element);
        if (s.old && value.find(u'"') != std::u16string::npos) note(s, u"a quotation mark in an attribute value", element);
        if (s.old && !uri.empty() && uri != s.xfdlUri && uri != u"http://www.w3.org/XML/1998/namespace")
            note(s, u"an attribute of a foreign namespace", element);
    }
}

void scan_children(Scan &s, VQSObject element) {
    bool markup = false, elements = false;
    OwnedRef child;
    Node_GetFirstChild(element, child.out());
    for (VQSObject c = child; c;) {
        uint16_t type = 0;
        Node_GetNodeType(c, &type);
        if (type == kElementNode) elements = markup = true;
        if (type == kCdataNode || type == kCommentNode) markup = true;
        OwnedRef next;
        Node_GetNextSibling(c, next.out());
        child.reset(next.release());
        c = child;
    }
    const bool mime = s.old && name_of(element, &Node_GetLocalNameW) == u"mimedata";
    Node_GetFirstChild(element, child.out());
    for (VQSObject c = child; c;) {
        uint16_t type = 0;
        Node_GetNodeType(c, &type);
        if (type == kTextNode || type == kCdataNode) {
            std::u16string text = text_of(c);
            if (text.find(u"&#") != std::u16string::npos) note(s, u"a character reference spelt in text", element);
            if (type == kTextNode && markup && (text.find(u'<') != std::u16string::npos || text.find(u'&') != std::u16string::npos))
                note(s, u"text holding \"<\" or \"&\" beside markup", element);
            if (s.old && elements && !only_space(text)) note(s, u"text beside elements", element);
            if (s.old && text.find(u'<') != std::u16string::npos) note(s, u"text holding \"<\"", element);
            if (mime) {
                std::u16string packed;
                for (char16_t ch : text)
                    if (!edge_space(ch)) packed += ch;
                if (packed.size() != text.size()) {
                    if (s.fix) Node_SetNodeValueW(c, packed.c_str());
                    else note(s, u"white space inside mime data", element);
                }
            }
        }
        OwnedRef next;
        Node_GetNextSibling(c, next.out());
        child.reset(next.release());
        c = child;
    }
}

// Whether the element carries an XFDL "compute" attribute.
bool has_compute(Scan &s, VQSObject element) {
    int32_t has = -1;
    Element_HasAttributeNSW(element, s.xfdlUri.c_str(), u"compute", &has);
    return has == 0;
}

// One element of the scan; answers whether the signed bytes cover it.
bool scan_one(Scan &s, VQSObject element, bool parentCovered) {
    const bool here = covered(s, element);
    if (here) {
        if (s.old) {
            const std::u16string uri = name_of(element, &Node_GetNamespaceURIW);
            if (!uri.empty() && uri != s.xfdlUri) note(s, u"an element of a foreign namespace", element);
        }
        scan_attributes(s, element);
        scan_children(s, element);
    } else if (parentCovered && has_compute(s, element)) {
        // With "cval" = "off" the locks leave a computed value out, but the element and its
        // attributes are still written into the signed bytes.
        scan_attributes(s, element);
    }
    return here;
}


// The element and every element below it, in document order. A loop over child, sibling
// and parent links; `covers` keeps, for each element on the way down, whether it is
// covered (what its children's scan depends on), so no depth deepens the stack.
void scan_element(Scan &s, VQSObject root) {
    if (VQSObject_AddRef(root) != 0) return;
    OwnedRef current(root);
    std::vector<char> covers;
    bool parentCovered = false;
    while (current && s.status == 0) {
        const bool here = scan_one(s, current, parentCovered);
        OwnedRef child;
        Node_GetFirstChild(current, child.out());
        if (child) child = element_from(child, true);
        if (child) {
            covers.push_back(here);
            parentCovered = here;
            current = std::move(child);
            continue;
        }
        // Up to the nearest element below the root with a following element sibling.
        while (current && !covers.empty()) {
            OwnedRef next = element_from(current, false);
            if (next) {
                current = std::move(next);
                parentCovered = covers.back();
                break;
            }
            OwnedRef parent;
            Node_GetParentNode(current, parent.out());
            current = std::move(parent);
            covers.pop_back();
        }
        if (covers.empty()) break;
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

int32_t scan_covered(VQSObject item, bool fix, bool marksWritten, int32_t location, char16_t **found) {
    if (found) *found = nullptr;
    if (!item) {
        NC_INVALID(location);
        return 107;
    }
    OwnedRef element;
    TBFormGlobals *table = nullptr;
    int32_t index = -1;
    int32_t st = get_sig_info(item, element.out(), &table, &index);
    if (st == 0 && (!table || index < 0)) st = -1;
    // The nodes the signature covers are those whose lock sets hold its bit; writing the
    // bits changes nothing while the signature is not active. The lock work follows the
    // marks of the last write, so the signed bytes are written first, unless the caller
    // has just written them.
    if (st == 0 && !marksWritten) st = refresh_marks(item);
    if (st == 0) st = apply_signature_locks(item, LOCK_NODES | LOCK_NODES_ON);
    OwnedRef document, root;
    if (st == 0) st = Node_GetOwnerDocument(element, document.out());
    if (st == 0 && document) st = Document_GetDocumentElement(document, root.out());
    if (st == 0 && !root) st = -1;
    if (st != 0) {
        NC_CALL(location, st);
        return st;
    }
    Scan s;
    s.item = element;
    s.fix = fix;
    s.old = ZFLGetFormVersion(item) < kVersion60;
    s.xfdlUri = name_of(root, &Node_GetNamespaceURIW);
    scan_element(s, root);
    if (s.status != 0) {
        NC_CALL(location, s.status);
        return s.status;
    }
    if (found && !s.found.empty()) *found = cp_strdupW(s.found.c_str());
    return 0;
}

} // namespace

int32_t normalize_signed_content(VQSObject item, int32_t location) {
    return scan_covered(item, true, false, location, nullptr);
}

int32_t check_signed_content(VQSObject item, int32_t location, char16_t **found, bool marksWritten) {
    if (!found) {
        NC_INVALID(location);
        return 107;
    }
    return scan_covered(item, false, marksWritten, location, found);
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
