// Upgrade of forms read into the DOM: a form older than XFDL 6.0 (no namespace, options
// directly under the form and page elements, binary data without an encoding, formulas
// as "cval"/"compute" child elements) is rewritten into the 6.0 layout, and every form
// gets the duplicate identifier check. The rewrite keeps a copy of the form as it was and
// puts it back when any step fails, so a form that cannot be upgraded is left unchanged.
#define XDOM_SOURCE "xdom/works/upgrade"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/dom/impl/DOMDocumentImpl.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "VQSUserData.h"
#include "bridge/bridge.h"
#include "bridge/guarded.h"
#include "events/document_listeners.h"
#include "events/event_system.h"
#include "events/mutation.h"
#include "forms/form_helpers.h"
#include "forms/name_rule.h"
#include "nodes/node_common.h"
#include "nodes/node_table.h"
#include "nodes/xerces_node.h"
#include "platform/utf.h"
#include "support/element_pool.h"
#include "support/report.h"
#include "support/xml_text.h"
#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_util_system.h"
#include "tamberly/xfdl_namespace.h"
#include "traversal/traversal.h"
#include "works/works.h"

using namespace xercesc;

namespace tb::xdom::works {
namespace {

constexpr int32_t kLocUpgradeForm = 3562;

constexpr uint32_t kSkipDuplicateCheck = 0x20;
constexpr uint32_t kAssumeVersion51 = 0x40;
constexpr uint32_t kVersion600 = 0x06000300;

constexpr int32_t kMsgNamespaceless = 3382;
constexpr int32_t kMsgUnknownVersion = 3381;
constexpr int32_t kMsgUnknownNamespace = 3383;
// The API version named in the texts of the version faults.
constexpr const char16_t *kApiVersion = u"6.5.0 Build 38";
constexpr const char16_t *kUserDataClass = u"com.vexo.VQSUserData";
constexpr uint32_t kUserDataVersion = 0x01030300u;

bool is_element(const DOMNode *n) { return n && n->getNodeType() == DOMNode::ELEMENT_NODE; }

// A version fault: the message's text filled with the value and the API version travels
// as the record's text under message 1001, which has no text of its own.
void report_version_fault(int32_t message, const std::u16string &value) {
    TBWChar *filled = cp_csmprintfW(message, value.c_str(), kApiVersion);
    const std::string text = filled ? platform::utf16_to_utf8(filled) : std::string();
    cp_freeW(filled);
    XDOM_ERROR(TB_ERRKIND_NEW, 0, kLocUpgradeForm, TB_MSG_OS_ERROR, text.c_str());
}

// Whether the text is digits, a full stop and digits, and nothing else.
bool major_and_minor(std::u16string_view text) {
    const size_t dot = text.find(u'.');
    if (dot == std::u16string_view::npos || dot == 0 || dot + 1 == text.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (i != dot && (text[i] < u'0' || text[i] > u'9')) return false;
    return true;
}

// The form's version and XFDL namespace (from its namespace, else its "version"
// attribute); 0 or -1 after the fault's record.
TBStatus version_of_form(const DOMElement *root, uint32_t flags, uint32_t *version, std::u16string *ns) {
    const XMLCh *uri = root->getNamespaceURI();
    if (uri && *uri) {
        int32_t number = XFDLUtils_GetVersionNumberW(uri);
        if (number <= 0) {
            report_version_fault(kMsgUnknownNamespace, uri);
            return -1;
        }
        *version = static_cast<uint32_t>(number);
        *ns = uri;
        return 0;
    }
    std::u16string versionText(view(root->getAttributeNS(nullptr, u"version")));
    if (versionText.empty()) {
        if (!(flags & kAssumeVersion51)) {
            XDOM_ERROR(TB_ERRKIND_CALL, 0, kLocUpgradeForm, kMsgNamespaceless, nullptr);
            return -1;
        }
        versionText = u"5.1.0";
    }
    uint32_t number = 0;
    TBWChar *namespaceURI = nullptr;
    if (ZUConvertVersionStringToNumberW(versionText.c_str(), &number) == 0) {
        // "5.0" names the release 5.0.0 of the table, as the version listener takes it;
        // any other text stands as it converts ("5.0.0 " is no version).
        if (major_and_minor(versionText)) number = TB_XFDL_TABLE_NUMBER(number);
        namespaceURI = XFDLUtils_GetNamespaceURIW(static_cast<int32_t>(number));
    }
    if (!namespaceURI) {
        report_version_fault(kMsgUnknownVersion, versionText);
        return -1;
    }
    *version = number;
    *ns = namespaceURI;
    cp_freeW(namespaceURI);
    return 0;
}

// Frees a node taken out of the tree that nobody holds; a node with a wrapper is freed by
// its wrapper when that goes.
void discard(DOMNode *node) {
    if (!node || node->getParentNode() || node->getUserData(kWrapperKey)) return;
    if (DocumentEventSystem *es = event_system_of(node->getOwnerDocument(), false)) es->node_released(node);
    forget_released(node);
    release_detached(node);
}

// Whether the node still hangs below `root`.
bool below(const DOMNode *node, const DOMNode *root) {
    for (const DOMNode *n = node; n; n = n->getParentNode())
        if (n == root) return true;
    return false;
}

// Runs another work of the registry on the same document with the typed values given
// (released afterwards).
TBStatus run_work(const Call &call, const char16_t *name, TBStatus (*work)(const Call &),
                  std::vector<VQSObject> values) {
    for (VQSObject v : values)
        if (!v) {
            for (VQSObject w : values) nodes::release(w);
            return -1;
        }
    const Call inner{call.document, call.doc, name, values.empty() ? nullptr : values.data(),
                     static_cast<int32_t>(values.size()), nullptr, nullptr};
    TBStatus st = work(inner);
    for (VQSObject v : values) nodes::release(v);
    if (st != 0) XDOM_CALL(kLocUpgradeForm, st);
    return st;
}

VQSObject unsigned_value(uint32_t number) {
    VQSObject v = VQSObject_AllocateObjectW(kUserDataClass, kUserDataVersion, -1, 0);
    if (v && VQUDSetUnsignedLong(v, number) != 0) {
        nodes::release(v);
        v = nullptr;
    }
    if (!v) XDOM_CALL(kLocUpgradeForm, -1);
    return v;
}

VQSObject false_value() {
    VQSObject v = VQSObject_AllocateObjectW(kUserDataClass, kUserDataVersion, -1, 0);
    if (v && VQUDSetBoolean(v, 0) != 0) {
        nodes::release(v);
        v = nullptr;
    }
    if (!v) XDOM_CALL(kLocUpgradeForm, -1);
    return v;
}

// The elements below `root` that the DOM's built-in XFDL filter of `bits` accepts, in
// document order.
std::vector<DOMElement *> filtered(DOMElement *root, uint32_t bits) {
    std::unique_ptr<DOMNodeFilter> filter(
        XercesDocumentTraversal_CreateXFDLNodeFilter(nullptr, DOMNodeFilter::SHOW_ELEMENT | bits, nullptr));
    if (!filter) throw std::bad_alloc();
    DOMNodeIterator *it =
        root->getOwnerDocument()->createNodeIterator(root, DOMNodeFilter::SHOW_ELEMENT, filter.get(), false);
    std::vector<DOMElement *> out;
    try {
        for (DOMNode *n = it->nextNode(); n; n = it->nextNode()) out.push_back(static_cast<DOMElement *>(n));
    } catch (...) {
        it->release();
        throw;
    }
    it->release();
    return out;
}

DOMElement *new_global(DOMDocument *doc, const std::u16string &ns, const char16_t *name) {
    DOMElement *e = make_element_ns(doc, ns.c_str(), name);
    mutate::set_attribute_ns(e, nullptr, u"sid", u"global");
    return e;
}

bool has_unqualified_sid(const DOMNode *n) {
    return is_element(n) && static_cast<const DOMElement *>(n)->getAttributeNodeNS(nullptr, u"sid") != nullptr;
}

bool is_global(const DOMNode *n, std::u16string_view name) {
    return is_element(n) && local_name(n) == name &&
           view(static_cast<const DOMElement *>(n)->getAttributeNS(nullptr, u"sid")) == u"global";
}

// Whether the node is text of white space alone.
bool is_blank_text(const DOMNode *n) {
    if (!n || n->getNodeType() != DOMNode::TEXT_NODE) return false;
    for (char16_t c : view(n->getNodeValue()))
        if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r') return false;
    return true;
}

// The first element child of `parent` that is a global item (or global page, after the
// name), or none.
DOMElement *child_global(DOMNode *parent, std::u16string_view name) {
    for (DOMNode *c = parent->getFirstChild(); c; c = c->getNextSibling())
        if (is_global(c, name)) return static_cast<DOMElement *>(c);
    return nullptr;
}

// The nodes of `parent` from its first child up to `end` (not included) move into the
// global item `global` that the form already has: those in front of `keep` (the element
// that holds `global`, or `global` itself) go before the global item's own children,
// those after it after them, each group in order. White space between them stays where it
// is, so the layout the form already had is kept.
void merge_into_global(DOMNode *parent, DOMNode *end, DOMNode *keep, DOMElement *global) {
    DOMNode *front = global->getFirstChild();
    bool before = true;
    for (DOMNode *c = parent->getFirstChild(); c && c != end;) {
        DOMNode *next = c->getNextSibling();
        if (c == keep) {
            before = false;
        } else if (!is_blank_text(c)) {
            if (before) mutate::insert_before(global, c, front);
            else mutate::append_child(global, c);
        }
        c = next;
    }
}

// The form-level and page-level options of an older form move into global items: the
// form's into the global item of a new global page before the first page, each page's
// into a new global item at its start. A form of an older version may already be written
// with the global page and a page's global item: its options then join those items, so
// the form keeps one global page and one global item per page.
TBStatus add_global_items(DOMDocument *doc, DOMElement *root, const std::u16string &ns, uint32_t version) {
    ActualOnDebugStringf("API: Adding globalpage and global items to %08lx version form",
                         static_cast<unsigned long>(version));
    DOMNode *firstPage = nullptr;
    DOMElement *oldGlobalPage = nullptr;
    for (DOMNode *c = root->getFirstChild(); c && !firstPage; c = c->getNextSibling()) {
        if (is_element(c) && local_name(c) == u"page") firstPage = c;
        else if (!oldGlobalPage && is_global(c, u"globalpage")) oldGlobalPage = static_cast<DOMElement *>(c);
    }
    if (!firstPage) {
        XDOM_CALL(kLocUpgradeForm, -1);
        return -1;
    }
    TBStatus st = 0;
    if (oldGlobalPage) {
        DOMElement *formGlobal = child_global(oldGlobalPage, u"global");
        if (!formGlobal) {
            formGlobal = new_global(doc, ns, u"global");
            st = oldGlobalPage->getFirstChild()
                     ? VQS_XercesNode_InsertBeforeWithWS(oldGlobalPage, formGlobal, oldGlobalPage->getFirstChild(), 0,
                                                        nullptr)
                     : VQS_XercesNode_AppendChildWithWS(oldGlobalPage, formGlobal, false, nullptr);
            if (st != 0) {
                if (!formGlobal->getParentNode()) release_unplaced(formGlobal);
                XDOM_CALL(kLocUpgradeForm, st);
                return st;
            }
        }
        merge_into_global(root, firstPage, oldGlobalPage, formGlobal);
    } else {
        DOMElement *globalPage = new_global(doc, ns, u"globalpage");
        DOMElement *formGlobal = new_global(doc, ns, u"global");
        mutate::append_child(globalPage, formGlobal);
        while (root->getFirstChild() != firstPage) mutate::append_child(formGlobal, root->getFirstChild());
        st = VQS_XercesNode_InsertBeforeWithWS(root, globalPage, firstPage, 0, nullptr);
        if (st != 0) {
            if (!globalPage->getParentNode()) release_unplaced(globalPage);
            XDOM_CALL(kLocUpgradeForm, st);
            return st;
        }
    }
    for (DOMNode *page = firstPage; page; page = page->getNextSibling()) {
        if (!is_element(page)) continue;
        DOMNode *firstItem = page->getFirstChild();
        while (firstItem && !has_unqualified_sid(firstItem)) firstItem = firstItem->getNextSibling();
        if (DOMElement *pageGlobal = child_global(page, u"global")) {
            merge_into_global(page, firstItem, pageGlobal, pageGlobal);
            continue;
        }
        DOMElement *global = new_global(doc, ns, u"global");
        while (page->getFirstChild() && !has_unqualified_sid(page->getFirstChild()))
            mutate::append_child(global, page->getFirstChild());
        st = page->getFirstChild() ? VQS_XercesNode_InsertBeforeWithWS(page, global, page->getFirstChild(), 0, nullptr)
                                   : VQS_XercesNode_AppendChildWithWS(page, global, false, nullptr);
        if (st != 0) {
            if (!global->getParentNode()) release_unplaced(global);
            XDOM_CALL(kLocUpgradeForm, st);
            return st;
        }
    }
    return 0;
}

// Binary options get their encoding; formulas held as "cval" and "compute" children
// become the option's content and its "compute" attribute.
TBStatus upgrade_content(DOMElement *root, uint32_t version) {
    ActualOnDebugStringf("API: Adding encoding attribute to mimedata to %08lx version form",
                         static_cast<unsigned long>(version));
    for (DOMElement *e : filtered(root, SHOW_XFDL_BINARY_OPTIONS))
        mutate::set_attribute_ns(e, nullptr, u"encoding", u"base64");
    ActualOnDebugStringf("API: Moving computes from elements to attributes for %08lx version form",
                         static_cast<unsigned long>(version));
    // Children taken out are freed at the end: an option found below one of them is then
    // still readable, and is passed over as no longer in the form.
    std::vector<DOMNode *> removed;
    struct FreeRemoved {
        std::vector<DOMNode *> &nodes;
        ~FreeRemoved() {
            for (DOMNode *n : nodes) discard(n);
        }
    } freeRemoved{removed};
    for (DOMElement *e : filtered(root, SHOW_XFDL_PRE60_COMPUTES)) {
        if (!below(e, root)) continue;
        DOMNode *cval = nullptr, *compute = nullptr;
        for (DOMNode *c = e->getFirstChild(); c; c = c->getNextSibling()) {
            if (!is_element(c)) continue;
            if (!cval && local_name(c) == u"cval") cval = c;
            else if (!compute && local_name(c) == u"compute") compute = c;
        }
        if (cval) mutate::remove_child(e, cval);
        if (compute) mutate::remove_child(e, compute);
        while (DOMNode *other = e->getFirstChild()) {
            mutate::remove_child(e, other);
            removed.push_back(other);
        }
        if (cval) {
            while (DOMNode *c = cval->getFirstChild()) mutate::append_child(e, c);
            removed.push_back(cval);
        }
        if (compute) {
            TBWChar *formula = nullptr;
            TBStatus st = Xerces_GetXFDLValue(compute, &formula);
            removed.push_back(compute);
            if (st != 0) {
                XDOM_CALL(kLocUpgradeForm, st);
                return st;
            }
            mutate::set_attribute_ns(e, nullptr, u"compute", formula ? formula : u"");
            cp_freeW(formula);
        }
    }
    return 0;
}

// The pre-6.0 layout: one text node per option value, the form in its XFDL namespace
// (declared on the form element), the document in UTF-8, and global page and items.
TBStatus upgrade_layout(const Call &call, DOMElement *root, const std::u16string &ns, uint32_t version) {
    TBStatus st = run_work(call, u"NormalizeTextNodes", &normalize_text_nodes, {});
    if (st != 0) return st;
    ActualOnDebugStringf("API: Adding namespaces to %08lx version form", static_cast<unsigned long>(version));
    // The form element declares its namespace before AddNamespaces moves its name into it
    // (which judges the names and declarations it leaves whole, before its first change).
    {
        const mutate::OwnDeclarationsLater later;
        mutate::set_attribute_ns(root, XMLUni::fgXMLNSURIName, u"xmlns:xfdl", ns.c_str());
        mutate::set_attribute_ns(root, XMLUni::fgXMLNSURIName, u"xmlns", ns.c_str());
    }
    auto *impl = static_cast<DOMDocumentImpl *>(call.doc);
    impl->setInputEncoding(u"UTF-8");
    impl->setXmlEncoding(u"UTF-8");
    // Every element of no namespace moves into the form's namespace, and so does every
    // undeclaration of the default namespace (xmlns=""), which an older form's elements
    // may carry (a 5.x "bindmodel" instance's <data xmlns="">): no element stays in no
    // namespace, and an element moved while it kept xmlns="" would disagree with its own
    // declaration, which no writer can give back. Declarations of other namespaces stay.
    st = run_work(call, u"AddNamespaces", &add_namespaces,
                  {make_string_value(ns.c_str(), kLocUpgradeForm), make_string_value(u"", kLocUpgradeForm),
                   false_value()});
    if (st != 0) return st;
    // The form element was renamed in place; the rest of the work reads it anew.
    root = call.root();
    return add_global_items(call.doc, root, ns, version);
}

// What the document was before the rewrite: its form element (a deep copy outside the
// tree) and its encodings. Put back on failure, freed on success.
struct Backup {
    DOMDocument *doc = nullptr;
    DOMElement *root = nullptr;
    std::u16string inputEncoding, xmlEncoding;
    bool hadInput = false, hadXml = false;

    void take(DOMDocument *d) {
        doc = d;
        const XMLCh *in = d->getInputEncoding(), *xml = d->getXmlEncoding();
        hadInput = in != nullptr;
        hadXml = xml != nullptr;
        inputEncoding = text(in);
        xmlEncoding = text(xml);
        // Xerces-C tells a copy only to the handlers of the copied nodes' user data.
        give_links_their_user_data_below(d->getDocumentElement());
        root = static_cast<DOMElement *>(d->getDocumentElement()->cloneNode(true));
    }
    void restore() {
        // A document holds one element: the rewritten one goes before the copy comes in.
        DOMElement *now = doc->getDocumentElement();
        DOMNode *next = now ? now->getNextSibling() : nullptr;
        if (now) {
            mutate::remove_child(doc, now);
            discard(now);
        }
        mutate::insert_before(doc, root, next);
        root = nullptr;
        auto *impl = static_cast<DOMDocumentImpl *>(doc);
        impl->setInputEncoding(hadInput ? inputEncoding.c_str() : nullptr);
        impl->setXmlEncoding(hadXml ? xmlEncoding.c_str() : nullptr);
    }
    ~Backup() {
        if (root) discard(root);
    }
};

TBStatus upgrade(const Call &call, uint32_t flags) {
    DOMElement *root = call.root();
    if (!root) {
        XDOM_CALL(kLocUpgradeForm, -1);
        return -1;
    }
    uint32_t version = 0;
    std::u16string ns;
    if (TBStatus st = version_of_form(root, flags, &version, &ns); st != 0) return st;
    const bool older = version < kVersion600;
    Backup backup;
    if (older) {
        TBStatus copied = guarded(kLocUpgradeForm, [&]() -> TBStatus {
            backup.take(call.doc);
            return 0;
        });
        if (copied != 0) return copied;
    }
    TBStatus st = guarded(kLocUpgradeForm, [&]() -> TBStatus {
        if (older) {
            if (TBStatus s = upgrade_layout(call, root, ns, version); s != 0) return s;
        }
        if (!(flags & kSkipDuplicateCheck)) {
            if (TBStatus s = run_work(call, u"DuplicateSIDs", &duplicate_sids, {unsigned_value(version)}); s != 0)
                return s;
        }
        // A form read without the check is written as it stands too.
        names::set_read_unchecked(call.doc, (flags & kSkipDuplicateCheck) != 0);
        if (older) {
            if (TBStatus s = upgrade_content(call.root(), version); s != 0) return s;
            // Names and namespaces changed with the listeners off: the cached XFDL kinds
            // and controlled marks are worked out again.
            if (Xerces_ClearXFDLTypeCache(call.root(), false) != 0) return -1;
            Xerces_ClearControlledFlags(call.root(), false);
        }
        return 0;
    });
    if (st != 0 && older) {
        TBStatus back = guarded(kLocUpgradeForm, [&]() -> TBStatus {
            backup.restore();
            return Xerces_ClearXFDLTypeCache(call.root(), false);
        });
        if (back != 0) XDOM_CALL(kLocUpgradeForm, back);
    }
    return st;
}

} // namespace

TBStatus upgrade_form(const Call &call) {
    uint32_t flags = 0;
    if (TBStatus st = arg_unsigned(call, 0, &flags, kLocUpgradeForm); st != 0) return st;
    if (TBStatus st = Xerces_DisableDocumentListeners(call.doc); st != 0) {
        XDOM_CALL(kLocUpgradeForm, st);
        return st;
    }
    TBStatus st = upgrade(call, flags);
    TBStatus back = Xerces_EnableDocumentListeners(call.doc);
    if (back != 0) XDOM_CALL(kLocUpgradeForm, back);
    return st != 0 ? st : back;
}

} // namespace tb::xdom::works
