// Making an option element by reference: its name's namespace found from the parent and
// the context, and its list's marks left as the read left them when nothing else changes.
#include "forms/option_node.h"

#include <string>
#include <string_view>

#include "bridge/bridge.h"
#include "events/document_listeners.h"
#include "events/event_system.h"
#include "events/mutation.h"
#include "forms/form_helpers.h"
#include "forms/name_rule.h"
#include "support/report.h"
#include "tamberly/xfdl_namespace.h"
#include "works/filters.h"

using namespace xercesc;

namespace tb::xdom {
namespace {

constexpr int32_t kLocCreateOption = 3144;

// The XFDL 6.5 namespace, the default for new option elements.
const std::u16string &default_xfdl_namespace() {
    static const std::u16string ns = [] {
        std::string s = std::string(TB_NAMESPACE_BASE_URI) + "/XFDL/6.5";
        return std::u16string(s.begin(), s.end());
    }();
    return ns;
}

} // namespace

TBStatus XFDLReference_CreateOptionNode(DOMElement *parent, DOMElement *context, const XMLCh *name, bool doNotAppend,
                                        DOMElement **out) {
    if (out) *out = nullptr;
    if (!parent || !name || !out) {
        XDOM_INVALID(kLocCreateOption);
        return -1;
    }
    return guarded(kLocCreateOption, [&]() -> TBStatus {
        const XMLCh *found = Xerces_FindXFDLNamespace(parent);
        std::u16string defaultNs = found ? std::u16string(found) : default_xfdl_namespace();
        std::u16string_view n(name);
        std::u16string ns, qname, declare;
        std::u16string declarePrefix;
        size_t colon = n.find(u':');
        DOMElement *scope = context ? context : parent;
        auto prefix_ns = [](const DOMNode *at, const std::u16string &prefix) -> std::u16string {
            const XMLCh *u = at->lookupNamespaceURI(prefix.c_str());
            return u ? std::u16string(u) : std::u16string();
        };
        auto parent_default = [&]() -> std::u16string {
            const XMLCh *u = parent->lookupNamespaceURI(nullptr);
            return u ? std::u16string(u) : std::u16string();
        };
        if (colon != std::u16string_view::npos) {
            std::u16string prefix(n.substr(0, colon));
            std::u16string local(n.substr(colon + 1));
            if (prefix == u"null") {
                ns = prefix_ns(scope, prefix);
                qname = local;
            } else {
                ns = prefix_ns(scope, prefix);
                if (!ns.empty() && ns == parent_default()) {
                    qname = local;
                } else {
                    qname = std::u16string(n);
                    if (context && prefix_ns(parent, prefix) != ns) {
                        declarePrefix = prefix;
                        declare = ns;
                    }
                }
            }
        } else {
            ns = defaultNs;
            if (ns == parent_default()) {
                qname = std::u16string(n);
            } else {
                const XMLCh *p = parent->lookupPrefix(ns.c_str());
                qname = p ? std::u16string(p) + u":" + std::u16string(n) : std::u16string(n);
            }
        }
        DOMElement *element =
            mutate::create_element_ns(parent->getOwnerDocument(), ns.empty() ? nullptr : ns.c_str(), qname.c_str());
        if (!declarePrefix.empty()) {
            std::u16string attr = u"xmlns:" + declarePrefix;
            mutate::set_attribute_ns(element, u"http://www.w3.org/2000/xmlns/", attr.c_str(), declare.c_str());
        }
        if (!doNotAppend) {
            // While nothing but the module's upkeep hears an insertion, the new option is the
            // only change, and the marks the read keeps for its first clearing stand, with
            // the option's list among the lists to clear.
            DOMDocument *doc = parent->getOwnerDocument();
            works::ReadMarking marks(doc);
            const DocumentEventSystem *es = event_system_of(doc, false);
            bool upkeep = false;
            if (!es || es->has_queued_events() || !Xerces_InsertionsUnheard(doc, &upkeep)) marks.spoil();
            // Names judged before stand judged when the new option takes no name its item
            // holds and no one else hears it come in.
            const uint32_t version = names::form_version(doc);
            bool keepsNames = version && es && !es->has_queued_events() && Xerces_InsertionsUnheard(doc, &upkeep) &&
                              names::judged(doc, version) && names::option_fits(parent, element, version);
            marks.before(parent);
            // Where white space is data, an option goes into an item as every door that makes
            // one places it (Xerces_OptionLayoutInItem).
            if (VQS_XercesNode_AppendChildWithWS(parent, element, false, nullptr,
                                                 Xerces_OptionLayoutInItem(parent, element)) != 0)
                return -1;
            marks.after();
            if (es && es->has_queued_events()) {
                marks.spoil();
                keepsNames = false;
            }
            if (keepsNames) names::judged_still(doc, version);
            if (marks.finish(doc->getDocumentElement()) != 0) return -1;
        }
        *out = element;
        return 0;
    });
}

} // namespace tb::xdom
