// The names of a form's pages, items and options, as the read of a form judges them: each
// page's and item's sid and each option's name made of the characters the form's version
// takes and unique in its scope (pages in the form, items in their page, options by
// namespace and name in their item), and the global page and global items that keep the
// name "global" and stand first. One walk finds every fault of a whole form (for the read,
// which stops at the first, and for the writer, which names them all); the checks of a
// single change (a sid set, removed or renamed, a page coming into the form, an item into a
// page) hold every change of the tree that names a page or an item to the same rule.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <xercesc/dom/DOM.hpp>

#include "platform/xfdl_names.h"
#include "support/name_refusal.h"

namespace tb::xdom::names {

inline constexpr const char16_t *kKeepsNameKey = xfdl_names::kKeepsNameKey;

// Location of the rule's records.
inline constexpr int32_t kLocCheckNames = xfdl_names::kNameRuleLocation;

// A fault of a whole form, in the order the read meets them.
struct Fault {
    int32_t kind;          // the read's record: error kind,
    int32_t message;       // message id
    std::u16string shown;  // and text (the node's reference, an option's with its namespace)
    std::string why;       // the fault as the writer names it: the node and what is wrong
};

// The version whose rules judge the names of the document's form: its root's XFDL
// namespace; 0 when the document holds no XFDL form.
uint32_t form_version(const xercesc::DOMDocument *doc);

// Calls `each` for every fault of the form below `root` judged by `version`, names first
// and then (with `structure`) the global page and items, while it answers true.
void each_fault(const xercesc::DOMElement *root, uint32_t version, bool structure,
                const std::function<bool(const Fault &)> &each);

// Whether the document's form was read with the identifier check left out (read flag
// 0x20): the writer then writes it as it stands, as the program asked.
void set_read_unchecked(xercesc::DOMDocument *doc, bool unchecked);
bool read_unchecked(const xercesc::DOMDocument *doc);

// The checks of single changes; each throws Refused.
// `child` (an element or a fragment) coming in below `parent` (in place of `replaced`,
// or none): a page into the form (its sid, and its items' among themselves), an item into
// a page. Options, named by their elements, are left to the writer's check.
void check_insertion(const xercesc::DOMNode *parent, const xercesc::DOMNode *child, const xercesc::DOMNode *replaced);
// The attribute of namespace `ns` (none: unqualified) and local name `local` of
// `element` set to `value` (none: removed). `attr` is the attribute changed or removed
// when it exists already.
void check_attribute(const xercesc::DOMElement *element, const XMLCh *ns, const XMLCh *local, const XMLCh *value,
                     const xercesc::DOMAttr *attr);
// `node` renamed to `ns` and `qualifiedName`: an attribute that becomes or stops being a
// sid.
void check_rename(const xercesc::DOMNode *node, const XMLCh *ns, const XMLCh *qualifiedName);

// While one lives on a thread, the checks of single changes pass everything: for the
// module's own works, which change a form as a whole and judge its names themselves.
class Suspended {
  public:
    Suspended();
    ~Suspended();
    Suspended(const Suspended &) = delete;
    Suspended &operator=(const Suspended &) = delete;
};

// Takes the keep-name mark off a node that has come in.
void clear_keep_mark(xercesc::DOMNode *node);

// Whether the calling thread's newest record is the rule's refusal; if so, the method of
// `location`, which made the change through another method, refuses it again under its own
// C function's name (the same text after the name) and adds no record of a failed call.
bool pass_refusal(int32_t location);

} // namespace tb::xdom::names
