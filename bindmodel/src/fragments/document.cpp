// The stored document of a data fragment: a "datafragment" root in the fragment namespace
// with the storage identifier and a deep copy of the fragment's node inside "df:content",
// written in canonical form (W3C Canonical XML with comments, transmit marks ignored).
#include <string>

#include "Canonicalizer.h"
#include "DOMImplementation.h"
#include "DOMImplementationRegistry.h"
#include "DataPool.h"
#include "DataPoolManager.h"
#include "Document.h"
#include "Element.h"
#include "Node.h"
#include "ObjectModelManager.h"
#include "VQSUserData.h"
#include "fragments/fragment_parts.h"
#include "fragments/store.h"
#include "modulekit/classes.h"
#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"

// Builds a small XML document around a copy of a fragment's node and returns its canonical form as
// bytes. The node is found through the fragment's record, the namespaces it relies on are declared
// on the wrapper element, and the result passes through a temporary pool into a string. Load and
// Save compare these strings byte for byte to detect changes, and Save also stores them, so the
// same content has to give the same bytes.
#define BM_SOURCE u"src/bindmodel/fragments/XFDL61DataFragment"
#include "support/report.h"

namespace tb::bindmodel::fragments {
namespace {

using tb::modulekit::release;

constexpr const char16_t *kXmlnsNamespace = u"http://www.w3.org/2000/xmlns/";
constexpr const char16_t *kC14NWithComments = u"http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments";
// The plain identifier above looks the canonicalizer up; this one, with its parameter, is passed
// to the write itself.
constexpr const char16_t *kC14NMethod =
    u"http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments?ignore_filters=on";

// References taken on the way, given back when the writer ends.
struct Held {
    // There are 12 places and slot() does not check the bound; write_document takes 11. A place
    // that is never filled stays null.
    VQSObject items[12] = {};
    int count = 0;
    VQSObject *slot() { return &items[count++]; }
    ~Held() {
        for (int i = 0; i < count; ++i) release(items[i]);
    }
};

// Declares on `content` every namespace visible at `node` that the node's subtree needs,
// with the prefix it has at the node ("xmlns" for the default namespace there).
int32_t declare_namespaces(VQSObject formDocument, VQSObject node, VQSObject content) {
    VQSObject argument = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0);
    if (!argument) return -1;
    int32_t st = VQUDSetInterface(argument, node);
    VQSObject *results = nullptr;
    int32_t count = 0;
    if (st == 0)
        st = Document_PerformWorkW(formDocument, u"CalculateInheritedVisibleNamespaces", &argument, 1, &results,
                                   &count);
    release(argument);
    for (int32_t i = 0; st == 0 && i < count; ++i) {
        TBWChar *uri = nullptr, *prefix = nullptr;
        int32_t isDefault = -1;
        st = VQUDGetStringW(results[i], &uri);
        if (st == 0) st = Node_IsDefaultNamespaceW(node, uri, &isDefault);
        std::u16string name = u"xmlns";
        // Zero means the uri is the default namespace at the node, which keeps the bare name.
        // Otherwise the prefix is appended, so a prefix "a" gives "xmlns:a".
        if (st == 0 && isDefault != 0) {
            st = Node_LookupPrefixW(node, uri, &prefix);
            if (st == 0 && prefix && *prefix) name += u":" + std::u16string(prefix);
        }
        if (st == 0) st = Element_SetAttributeNSW(content, kXmlnsNamespace, name.c_str(), uri ? uri : u"");
        cp_freeW(prefix);
        cp_freeW(uri);
    }
    // The list is released with its full count even when the loop stopped early on a failure.
    if (results) VQSObject_ReleaseRefListW(results, count);
    return st;
}

// The whole content of a pool open for reading, from its start.
int32_t pool_bytes(VQSObject pool, std::string *bytes) {
    bytes->clear();
    if (int32_t st = DPSeek(pool, 0, 0); st != 0) return st;
    char buffer[8192];
    for (;;) {
        const int32_t got = DPRead(buffer, 1, static_cast<int32_t>(sizeof buffer), pool);
        if (got < 0) return -1;
        if (got == 0) return 0;
        bytes->append(buffer, static_cast<size_t>(got));
    }
}

} // namespace

// On failure `bytes` is left empty, so a caller never sees a partial document. The fragment and
// its form are only read.
int32_t write_document(VQSObject fragment, const FragmentRecord &rec, const TBWChar *storageId, std::string *bytes) {
    constexpr int32_t loc = kLocWriteToPool;
    bytes->clear();
    Held held;
    // The names below are references into the fixed array of `held`, so whatever a call stores
    // through them is released on every return.
    VQSObject &node = *held.slot();
    int32_t st = dereference(fragment, rec, &node);
    // An empty ref makes dereference return 0 with a null node, so success alone does not prove
    // there is something to write.
    if (st == 0 && !node) {
        BM_INVALID(loc);
        return -1;
    }
    VQSObject &formDocument = *held.slot();
    VQSObject &registry = *held.slot();
    VQSObject &impl = *held.slot();
    VQSObject &document = *held.slot();
    VQSObject &root = *held.slot();
    VQSObject &idElement = *held.slot();
    VQSObject &content = *held.slot();
    VQSObject &copy = *held.slot();
    VQSObject &manager = *held.slot();
    VQSObject &canonicalizer = *held.slot();
    VQSObject appended[3] = {};
    // From here the first failure skips the remaining building steps. A call that succeeds but
    // yields null is turned into -1, so later steps can use the object without checking it.
    if (st == 0) st = Node_GetOwnerDocument(node, &formDocument);
    if (st == 0 && !formDocument) st = -1;
    if (st == 0) st = DOMImplementationRegistry_GetSingleton(&registry);
    if (st == 0 && !registry) st = -1;
    if (st == 0) st = DOMImplementationRegistry_GetDOMImplementationW(registry, u"core", &impl);
    if (st == 0 && !impl) st = -1;
    if (st == 0) st = DOMImplementation_CreateDocumentW(impl, kFragmentNamespace, u"datafragment", nullptr, &document);
    if (st == 0 && !document) st = -1;
    // The stored document declares the encoding of the form it comes from.
    TBWChar *encoding = nullptr;
    if (st == 0) st = Document_GetActualEncodingW(formDocument, &encoding);
    // A null or empty encoding falls back to ISO-8859-1. The pointer may refer to `encoding`
    // itself, which is therefore freed only after both setters have run.
    const TBWChar *useEncoding = encoding && *encoding ? encoding : u"ISO-8859-1";
    if (st == 0) st = Document_SetEncodingW(document, useEncoding);
    if (st == 0) st = Document_SetActualEncodingW(document, useEncoding);
    cp_freeW(encoding);
    if (st == 0) st = Document_GetDocumentElement(document, &root);
    if (st == 0 && !root) st = -1;
    if (st == 0) st = Element_SetAttributeNSW(root, kXmlnsNamespace, u"xmlns:df", kFragmentNamespace);
    if (st == 0) st = Element_SetAttributeNSW(root, kXmlnsNamespace, u"xmlns", kFragmentNamespace);
    if (st == 0) st = Document_CreateElementNSW(document, kFragmentNamespace, u"storageid", &idElement);
    if (st == 0 && !idElement) st = -1;
    if (st == 0) st = Node_AppendChildWithWS(root, idElement, 0, &appended[0]);
    // A null identifier is written as empty text. This happens at Load, where the snapshot is
    // taken of a fragment that has no identifier yet.
    if (st == 0) st = Element_SetXFDLValueW(idElement, storageId ? storageId : u"");
    if (st == 0) st = Document_CreateElementNSW(document, kFragmentNamespace, u"df:content", &content);
    if (st == 0 && !content) st = -1;
    if (st == 0) st = Node_AppendChildWithWS(root, content, 0, &appended[1]);
    if (st == 0) st = declare_namespaces(formDocument, node, content);
    // A node belongs to one document, so a copy is imported and the form keeps its own node in
    // place.
    if (st == 0) st = Document_ImportNode(document, node, 0, &copy);
    if (st == 0 && !copy) st = -1;
    if (st == 0) st = Node_AppendChildWithWS(content, copy, 0, &appended[2]);
    if (st == 0) st = ObjectModelManager_GetSingleton(&manager);
    if (st == 0 && !manager) st = -1;
    if (st == 0) st = ObjectModelManager_LookupCanonicalizerW(manager, kC14NWithComments, &canonicalizer);
    if (st == 0 && !canonicalizer) st = -1;
    VQSObject pool = nullptr;
    if (st == 0) st = DPOpenTemporaryW(u"wb", &pool);
    if (st == 0 && !pool) st = -1;
    if (st == 0) st = Canonicalizer_WriteDOMW(canonicalizer, root, pool, kC14NMethod, nullptr, 0, nullptr);
    // The pool was opened for writing and has to be switched to reading before pool_bytes can go
    // back to its start.
    if (st == 0) st = DPChangeAccessModeW(pool, u"rb");
    if (st == 0) {
        try {
            st = pool_bytes(pool, bytes);
        } catch (const std::bad_alloc &) {
            st = -1;
        }
    }
    // The pool is closed after a failure too, but a failing close sets the status only when no
    // earlier error is there to report.
    if (pool && DPClose(&pool) != 0 && st == 0) st = -1;
    for (VQSObject a : appended) release(a);
    if (st != 0) {
        bytes->clear();
        BM_CALL(loc, st);
        return st;
    }
    return 0;
}

} // namespace tb::bindmodel::fragments
