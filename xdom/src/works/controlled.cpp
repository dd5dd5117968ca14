// The run-time controlled options of a form: the state options of its items ("focused",
// "activated", "mouseover", ...) with their initial values, and the navigation rings that
// tie the pages ("pagenext", "pageprevious") and the items of each page ("itemnext",
// "itemprevious") together, with the first and last members named on the form's and the
// pages' global items. Every ring value is a reference "page sid.sid".
#define XDOM_SOURCE "xdom/works/controlled"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/guarded.h"
#include "events/document_listeners.h"
#include "events/mutation.h"
#include "forms/form_helpers.h"
#include "nodes/node_table.h"
#include "nodes/xerces_node.h"
#include "support/report.h"
#include "support/xml_text.h"
#include "traversal/traversal.h"
#include "works/works.h"

using namespace xercesc;

namespace tb::xdom::works {
namespace {

constexpr int32_t kLocCreateControlledObjects = 3563;
constexpr int32_t kLocDefaultControlledOptions = 3564;
constexpr int32_t kLocCreateControlledOption = 3565;

// Versions from which state options exist, and from which the later ones are made.
constexpr int32_t kVersion400 = 0x04000300;
constexpr int32_t kVersion560 = 0x05060300;
constexpr int32_t kVersion610 = 0x06010300;

constexpr const char16_t *kGlobal = u"global";
constexpr const char16_t *kOff = u"off";

bool is_element(const DOMNode *n) { return n && n->getNodeType() == DOMNode::ELEMENT_NODE; }

// The element's XFDL sid, or none.
const XMLCh *sid_of(const DOMElement *element) {
    DOMAttr *attr = nullptr;
    if (XercesNode_HasXFDLAttribute(element, u"sid", &attr) != 0) throw DOMException(DOMException::INVALID_STATE_ERR);
    return attr ? attr->getValue() : nullptr;
}

// A reference of a ring: "page.name".
std::u16string reference(const std::u16string &page, const std::u16string &name) {
    return page + u"." + name;
}

// Sets the option `name` of `target` to `value`: an existing option element (of that
// local name in an XFDL namespace) takes the value; otherwise a new one in the form's
// namespace (unprefixed where that is the default namespace, else with a prefix bound to
// it at the target) goes before the target's last child (or is appended) with the layout
// white space.
TBStatus set_option(DOMElement *target, const char16_t *name, const std::u16string &value) {
    for (DOMNode *c = target->getFirstChild(); c; c = c->getNextSibling()) {
        if (is_element(c) && local_name(c) == name && is_xfdl(c->getNamespaceURI())) {
            TBStatus st = Xerces_SetXFDLValue(c, value.c_str());
            if (st != 0) XDOM_CALL(kLocCreateControlledOption, st);
            return st;
        }
    }
    DOMDocument *doc = target->getOwnerDocument();
    DOMElement *root = doc ? doc->getDocumentElement() : nullptr;
    const XMLCh *ns = root ? root->getNamespaceURI() : nullptr;
    std::u16string qname(name);
    // The form's namespace as the default one at the target needs no prefix; otherwise
    // the prefix bound to it there, when there is one.
    if (ns && *ns && !target->isDefaultNamespace(ns)) {
        const XMLCh *prefix = target->lookupPrefix(ns);
        if (prefix && *prefix) qname = std::u16string(prefix) + u":" + qname;
    }
    DOMElement *option = doc->createElementNS(ns, qname.c_str());
    mutate::append_child(option, doc->createTextNode(value.c_str()));
    TBStatus st = target->getLastChild()
                      ? VQS_XercesNode_InsertBeforeWithWS(target, option, target->getLastChild(), 0, nullptr)
                      : VQS_XercesNode_AppendChildWithWS(target, option, false, nullptr);
    if (st != 0) {
        if (!option->getParentNode()) release_unplaced(option);
        XDOM_CALL(kLocCreateControlledOption, st);
    }
    return st;
}

TBStatus set_options(DOMElement *target, std::initializer_list<const char16_t *> names, const char16_t *value) {
    for (const char16_t *name : names)
        if (TBStatus st = set_option(target, name, value); st != 0) return st;
    return 0;
}

// "detected" := "off" on the item's first "requirements" option and on each "requirement"
// element inside it.
TBStatus requirement_states(DOMElement *item) {
    DOMElement *requirements = nullptr;
    for (DOMNode *c = item->getFirstChild(); c && !requirements; c = c->getNextSibling())
        if (is_element(c) && local_name(c) == u"requirements" && is_xfdl(c->getNamespaceURI()))
            requirements = static_cast<DOMElement *>(c);
    if (!requirements) return 0;
    // The requirement elements as they are now: "detected" options join the children.
    std::vector<DOMElement *> each;
    for (DOMNode *c = requirements->getFirstChild(); c; c = c->getNextSibling())
        if (is_element(c) && local_name(c) == u"requirement") each.push_back(static_cast<DOMElement *>(c));
    if (TBStatus st = set_option(requirements, u"detected", kOff); st != 0) return st;
    for (DOMElement *r : each)
        if (TBStatus st = set_option(r, u"detected", kOff); st != 0) return st;
    return 0;
}

// The state options of one item, by its local name and the version of its namespace.
TBStatus default_options(DOMElement *item) {
    const int32_t version = Xerces_FindXFDLVersion(item);
    if (version < kVersion400) return 0;
    const std::u16string_view name = local_name(item);
    TBStatus st = 0;
    if (name == kGlobal) {
        const DOMNode *parent = item->getParentNode();
        const std::u16string_view container = is_element(parent) ? local_name(parent) : std::u16string_view();
        if (container == u"globalpage") {
            st = set_options(item, {u"activated", u"focused", u"dirtyflag"}, kOff);
            if (st == 0 && version >= kVersion610) st = set_option(item, u"printing", kOff);
            if (st == 0 && version >= kVersion610) st = requirement_states(item);
        } else if (container == u"page") {
            st = set_options(item, {u"activated", u"focused", u"mouseover"}, kOff);
            if (st == 0 && version >= kVersion560) st = set_option(item, u"focuseditem", u"");
        }
    } else if (name == u"action" || name == u"cell") {
        st = set_options(item, {u"activated"}, kOff);
    } else if (name == u"tablet" || name == u"toolbar" || name == u"label") {
        st = set_options(item, {u"mouseover"}, kOff);
    } else if (name == u"check" || name == u"field" || name == u"list" || name == u"radio") {
        st = set_options(item, {u"focused", u"mouseover"}, kOff);
    } else if (name == u"button" || name == u"combobox" || name == u"popup") {
        st = set_options(item, {u"focused", u"activated", u"mouseover"}, kOff);
    }
    if (st != 0) XDOM_CALL(kLocDefaultControlledOptions, st);
    return st;
}

// A page as the walk sees it: its global item and sid, and its first and last items.
struct Page {
    DOMElement *global = nullptr;
    std::u16string sid;
    DOMElement *first = nullptr;
    DOMElement *last = nullptr;
    std::u16string firstSid, lastSid;
};

// Closes the item ring of a page that the walk has left: "itemlast" on its global item
// (empty for a page without items) and the link from its last item back to its first.
TBStatus close_items(const Page &page) {
    TBStatus st = set_option(page.global, u"itemlast", page.last ? reference(page.sid, page.lastSid) : u"");
    if (st == 0 && page.last) st = set_option(page.last, u"itemnext", reference(page.sid, page.firstSid));
    if (st == 0 && page.last) st = set_option(page.first, u"itemprevious", reference(page.sid, page.lastSid));
    return st;
}

// Every item of the form (global items included) in document order, by the DOM's item
// filter.
std::vector<DOMElement *> items_of(DOMDocument *doc, DOMElement *root) {
    std::unique_ptr<DOMNodeFilter> filter(
        XercesDocumentTraversal_CreateXFDLNodeFilter(nullptr, DOMNodeFilter::SHOW_ELEMENT | SHOW_XFDL_ITEMS, nullptr));
    if (!filter) throw std::bad_alloc();
    DOMNodeIterator *it = doc->createNodeIterator(root, DOMNodeFilter::SHOW_ELEMENT, filter.get(), false);
    std::vector<DOMElement *> items;
    try {
        for (DOMNode *n = it->nextNode(); n; n = it->nextNode()) items.push_back(static_cast<DOMElement *>(n));
    } catch (...) {
        it->release();
        throw;
    }
    it->release();
    return items;
}

TBStatus create_all(DOMDocument *doc, DOMElement *root) {
    DOMElement *formGlobal = nullptr;
    Page first, current;
    bool seenPage = false;
    for (DOMElement *item : items_of(doc, root)) {
        if (TBStatus st = default_options(item); st != 0) return st;
        const XMLCh *sidText = sid_of(item);
        const std::u16string sid = text(sidText);
        if (local_name(item) == kGlobal && sid == kGlobal) {
            if (!formGlobal) {
                formGlobal = item;
                continue;
            }
            Page page;
            page.global = item;
            page.sid = text(is_element(item->getParentNode()) ? sid_of(static_cast<DOMElement *>(item->getParentNode()))
                                                              : nullptr);
            TBStatus st = 0;
            if (!seenPage) {
                st = set_option(formGlobal, u"pagefirst", reference(page.sid, kGlobal));
                first = page;
            } else {
                st = set_option(current.global, u"pagenext", reference(page.sid, kGlobal));
                if (st == 0) st = set_option(item, u"pageprevious", reference(current.sid, kGlobal));
                if (st == 0) st = close_items(current);
            }
            if (st != 0) {
                XDOM_CALL(kLocCreateControlledObjects, st);
                return st;
            }
            seenPage = true;
            current = page;
            continue;
        }
        // Items before the first page's global item belong to no page of the rings.
        if (!seenPage) continue;
        TBStatus st = 0;
        if (!current.first) {
            st = set_option(current.global, u"itemfirst", reference(current.sid, sid));
            current.first = item;
            current.firstSid = sid;
        } else {
            st = set_option(current.last, u"itemnext", reference(current.sid, sid));
            if (st == 0) st = set_option(item, u"itemprevious", reference(current.sid, current.lastSid));
        }
        current.last = item;
        current.lastSid = sid;
        if (st != 0) {
            XDOM_CALL(kLocCreateControlledObjects, st);
            return st;
        }
    }
    if (!seenPage) return 0;
    // The first page's record has no items yet when it was copied; the ring end needs
    // only its global item and sid.
    TBStatus st = set_option(current.global, u"pagenext", reference(first.sid, kGlobal));
    if (st == 0) st = set_option(first.global, u"pageprevious", reference(current.sid, kGlobal));
    if (st == 0) st = close_items(current);
    if (st == 0) st = set_option(formGlobal, u"pagelast", reference(current.sid, kGlobal));
    if (st != 0) XDOM_CALL(kLocCreateControlledObjects, st);
    return st;
}

} // namespace

TBStatus create_controlled_options(const Call &call) {
    bool keepListeners = true;
    if (call.count == 1) {
        if (TBStatus st = arg_boolean(call, 0, &keepListeners, kLocCreateControlledObjects); st != 0) return st;
    }
    DOMElement *root = call.root();
    if (!root) {
        XDOM_CALL(kLocCreateControlledObjects, -1);
        return -1;
    }
    if (!keepListeners) {
        if (TBStatus st = Xerces_DisableDocumentListeners(call.doc); st != 0) {
            XDOM_CALL(kLocCreateControlledObjects, st);
            return st;
        }
    }
    TBStatus st = guarded(kLocCreateControlledObjects, [&]() -> TBStatus { return create_all(call.doc, root); });
    if (!keepListeners) {
        TBStatus back = Xerces_EnableDocumentListeners(call.doc);
        if (back != 0) XDOM_CALL(kLocCreateControlledObjects, back);
        if (st == 0) st = back;
    }
    return st;
}

} // namespace tb::xdom::works
