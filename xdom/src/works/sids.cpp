// The identifier check of a form: every page and item "sid" and every option name well
// formed by the rules of the form's version and unique in its scope (pages in the form,
// items in their page, options by namespace and name in their item), then the global page
// and the global items that XFDL 6 forms need. The first fault ends the check.
#define XDOM_SOURCE "xdom/works/sids"

#include <array>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "forms/form_helpers.h"
#include "platform/xfdl_names.h"
#include "nodes/node_common.h"
#include "seams/seams.h"
#include "support/node_links.h"
#include "support/report.h"
#include "support/xml_text.h"
#include "tamberly/cp_convert.h"
#include "works/works.h"

using namespace xercesc;

namespace tb::xdom::works {
namespace {

constexpr int32_t kLocCheck = 3556;
constexpr int32_t kLocIsValid = 3557;
constexpr int32_t kLocFormStructure = 3558;
constexpr int32_t kLocPageStructure = 3559;

constexpr int32_t kMsgInvalidSid = 3919;
constexpr int32_t kMsgDuplicateNames = 12348;
constexpr int32_t kMsgNoGlobalPage = 3921;
constexpr int32_t kMsgNoGlobalItem = 3922;

constexpr int32_t kTypePage = 2;

using xfdl_names::is_valid_name;

// The element's sid, or none.
const XMLCh *sid_of(const DOMNode *node) {
    if (node->getNodeType() != DOMNode::ELEMENT_NODE) return nullptr;
    DOMAttr *attr = nullptr;
    if (XercesNode_HasXFDLAttribute(node, u"sid", &attr) != 0 || !attr) return nullptr;
    return links::attr_value(attr);
}

// A fault with the offending name as the record's text.
TBStatus fault(int32_t kind, int32_t message, const std::u16string &name) {
    char *narrow = nullptr;
    cp_convertWToA(name.c_str(), &narrow);
    XDOM_ERROR(kind, 0, kLocCheck, message, narrow ? narrow : "");
    cp_freeA(narrow);
    return -1;
}

using NameSet = std::unordered_set<std::u16string>;
// Page and item sids as the attributes' own texts, which no check changes while it runs:
// no copy of each sid is made.
using SidSet = std::unordered_set<std::u16string_view>;

// A name checked for form and added to its set; false after the fault's record. The
// names the records show are made only for a fault: `shown(false)` names the entry,
// `shown(true)` names it with its namespace.
template <class Shown>
bool take_name(SidSet &set, std::u16string_view name, const Shown &shown, uint32_t version, TBStatus *st) {
    if (!is_valid_name(name, version)) {
        *st = fault(TB_ERRKIND_CALL, kMsgInvalidSid, shown(false));
        return false;
    }
    if (!set.insert(name).second) {
        *st = fault(TB_ERRKIND_NEW, kMsgDuplicateNames, shown(true));
        return false;
    }
    return true;
}

// The option names of one item, each its namespace and local name. An item has a few
// options, which are compared pairwise without making a key; past kFew they go into a
// set of keys "namespace:local", so that an item of very many options costs no more than
// a set look-up each.
class OptionNames {
  public:
    // Adds the name; false when the item already has it.
    bool add(const XMLCh *ns, std::u16string_view local) {
        const std::u16string_view space = view(ns);
        if (count_ < kFew) {
            for (size_t i = 0; i < count_; ++i)
                if (few_[i].second == local && few_[i].first == space) return false;
            few_[count_++] = {space, local};
            return true;
        }
        if (many_.empty())
            for (const auto &[s, l] : few_) many_.insert(key(s, l));
        return many_.insert(key(space, local)).second;
    }

  private:
    static constexpr size_t kFew = 16;
    static std::u16string key(std::u16string_view space, std::u16string_view local) {
        std::u16string k(space);
        k += u':';
        k += local;
        return k;
    }
    std::array<std::pair<std::u16string_view, std::u16string_view>, kFew> few_;
    size_t count_ = 0;
    NameSet many_;
};

TBStatus check_names(const DOMElement *root, uint32_t version) {
    SidSet pages;
    TBStatus st = 0;
    for (const DOMNode *page = root->getFirstChild(); page; page = page->getNextSibling()) {
        const XMLCh *pageSid = sid_of(page);
        if (!pageSid) continue;
        const std::u16string_view p = view(pageSid);
        if (!take_name(pages, p, [&](bool) { return std::u16string(p); }, version, &st)) return st;
        SidSet items;
        for (const DOMNode *item = page->getFirstChild(); item; item = item->getNextSibling()) {
            const XMLCh *itemSid = sid_of(item);
            if (!itemSid) continue;
            auto itemName = [&] { return std::u16string(p) + u"." + text(itemSid); };
            if (!take_name(items, view(itemSid), [&](bool) { return itemName(); }, version, &st))
                return st;
            OptionNames options;
            for (const DOMNode *option = item->getFirstChild(); option; option = option->getNextSibling()) {
                if (option->getNodeType() != DOMNode::ELEMENT_NODE) continue;
                const std::u16string_view local = local_name(option);
                auto shown = [&](bool keyed) {
                    return itemName() + u"." +
                           (keyed ? text(option->getNamespaceURI()) + u":" + std::u16string(local) : std::u16string(local));
                };
                if (!is_valid_name(local, version)) return fault(TB_ERRKIND_CALL, kMsgInvalidSid, shown(false));
                if (!options.add(option->getNamespaceURI(), local))
                    return fault(TB_ERRKIND_NEW, kMsgDuplicateNames, shown(true));
            }
        }
    }
    return 0;
}

const DOMElement *first_element(const DOMNode *parent) {
    for (const DOMNode *c = parent->getFirstChild(); c; c = c->getNextSibling())
        if (c->getNodeType() == DOMNode::ELEMENT_NODE) return static_cast<const DOMElement *>(c);
    return nullptr;
}

// Whether the element has that local name and the sid "global".
bool is_global(const DOMElement *e, std::u16string_view name) {
    if (!e || local_name(e) != name) return false;
    const XMLCh *sid = sid_of(e);
    return sid && view(sid) == u"global";
}

TBStatus check_page_structure(const DOMElement *page) {
    if (is_global(first_element(page), u"global")) return 0;
    XDOM_ERROR(TB_ERRKIND_NEW, 0, kLocCheck, kMsgNoGlobalItem, nullptr);
    return -1;
}

TBStatus check_form_structure(const DOMElement *root) {
    const DOMElement *globalPage = first_element(root);
    if (!is_global(globalPage, u"globalpage")) {
        XDOM_ERROR(TB_ERRKIND_NEW, 0, kLocCheck, kMsgNoGlobalPage, nullptr);
        return -1;
    }
    if (TBStatus st = check_page_structure(globalPage); st != 0) return st;
    for (const DOMNode *n = globalPage->getNextSibling(); n; n = n->getNextSibling()) {
        if (n->getNodeType() != DOMNode::ELEMENT_NODE) continue;
        auto *e = const_cast<DOMElement *>(static_cast<const DOMElement *>(n));
        int32_t type = 0;
        if (TBStatus st = compute_xfdl_type(e, &type, kLocPageStructure); st != 0) return st;
        if (type == kTypePage)
            if (TBStatus st = check_page_structure(e); st != 0) return st;
    }
    return 0;
}

} // namespace

TBStatus duplicate_sids(const Call &call) {
    uint32_t version = 0;
    if (arg_unsigned(call, 0, &version, kLocIsValid) != 0) return -1;
    const DOMElement *root = call.root();
    if (!root) return 0;
    TBStatus st = guarded(kLocCheck, [&]() -> TBStatus { return check_names(root, version); });
    if (st != 0) return st;
    return guarded(kLocFormStructure, [&]() -> TBStatus { return check_form_structure(root); });
}

} // namespace tb::xdom::works
