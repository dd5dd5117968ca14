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
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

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

// A judgement of the names of a whole document's form, kept with the document: `Judging`
// is made before a walk of every name (its count of the document's element changes), and
// `passed` records, once the walk found no fault, that the names stand judged by
// `version`'s rules for as long as no element, attribute or namespace of the document
// changes. `judged` answers whether they still do: a write of such a form judges none of
// its names again.
class Judging {
  public:
    explicit Judging(const xercesc::DOMDocument *doc);
    void passed(uint32_t version) const;

  private:
    const xercesc::DOMDocument *doc_;
    uint64_t at_ = 0;
    bool counted_ = false;
};
bool judged(const xercesc::DOMDocument *doc, uint32_t version);
// Whether `option`, made and not yet placed, keeps the names of the item `item` as the rule
// judges them once it is appended to it: its name of the characters the form's version
// takes, and no option of the item of its namespace and name.
bool option_fits(const xercesc::DOMElement *item, const xercesc::DOMElement *option, uint32_t version);
// After a change of the document that its maker knows to keep every name as the rule
// judges it (the system's own options, named by its tables): names that stood judged by
// `version` stand judged still.
void judged_still(const xercesc::DOMDocument *doc, uint32_t version);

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

// A change of `parent`'s children: `child` (an element, a fragment or any node; none for a
// removal) put before `ref` (none: last), `gone` (a child of `parent`, or none) taken out. In
// a form of 6.0 or later, the form's global page stands first in its root and a page's
// global item first in its page: a change that would put another element first there, or
// take it away (a move into another parent included), is refused.
void check_first_elements(const xercesc::DOMNode *parent, const xercesc::DOMNode *child, const xercesc::DOMNode *ref,
                          const xercesc::DOMNode *gone);

// While one lives on a thread, the checks of single changes pass everything: for the
// module's own works, which change a form as a whole and judge its names themselves.
class Suspended {
  public:
    Suspended();
    ~Suspended();
    Suspended(const Suspended &) = delete;
    Suspended &operator=(const Suspended &) = delete;
};

// The writer's check of the names of a whole form, made as it writes the form's elements
// (no walk of its own): the options of each item, which no attribute names and so no check
// of a single change judges, well formed by the form's version and unique by namespace and
// name; the pages' and items' sids, which the changes of single names hold to the rule but
// a copy that keeps its source's name passes (and this net catches whatever else did); the
// global page and the global items standing first (forms of 6.0 and later). Each element
// costs a few comparisons as it is written: no name is judged twice by its address, and
// the sids of a scope go into one set.
class WriteCheck {
  public:
    // The sids met in one scope: an open-addressed table of views, emptied for the next
    // scope by a new generation rather than by clearing (no allocation per name). The
    // read's walk keeps its sets of sids in the same kind of table.
    class Seen {
      public:
        void clear() {
            ++generation_;
            count_ = 0;
        }
        // False when the name was met already in this scope.
        bool insert(std::u16string_view name);

      private:
        struct Slot {
            uint32_t generation = 0;
            std::u16string_view name;
        };
        void grow();
        std::vector<Slot> slots_;
        uint32_t generation_ = 1;
        size_t count_ = 0;
    };

  public:
    // For a write that starts at `start`: active when it is the document or its root and
    // the document holds an XFDL form whose names were checked when it was read and have
    // changed since (a form whose names stand judged needs no check).
    explicit WriteCheck(const xercesc::DOMNode *start);
    bool active() const { return root_ != nullptr; }
    // Before the writer writes `element`: false, with the fault (the node and what is
    // wrong), when the read of the written form would refuse it.
    bool element(const xercesc::DOMElement *element, std::string *why);

  private:
    const XMLCh *sid_here(const xercesc::DOMElement *e);
    bool sid_fits(xfdl_names::Named kind, const XMLCh *sid, Seen &seen, std::string *why);
    const xercesc::DOMElement *root_ = nullptr;
    const XMLCh *xfdlNs_ = nullptr; // the root's, an XFDL namespace
    const XMLCh *sidName_ = nullptr; // the local name "sid" as the document holds it
    uint32_t version_ = 0;
    bool structure_ = false;
    const xercesc::DOMNode *page_ = nullptr, *item_ = nullptr;
    std::u16string item_ref() const;
    std::u16string pageSid_;
    const XMLCh *itemSid_ = nullptr;
    static constexpr size_t kNamesKept = 64;
    const XMLCh *goodNames_[kNamesKept] = {};
    bool pageNamed_ = false, itemNamed_ = false;
    bool twoSids_ = false; // the element last asked of holds a second sid
    std::vector<std::pair<const XMLCh *, const XMLCh *>> options_; // namespace, local name
    std::unordered_set<std::u16string> manyOptions_;                // past kOptionsCompared
    static constexpr size_t kOptionsCompared = 16;
    Seen pages_, items_;
};

// Takes the keep-name mark off a node that has come in.
void clear_keep_mark(xercesc::DOMNode *node);

// Whether the calling thread's newest record is the rule's refusal; if so, the method of
// `location`, which made the change through another method, refuses it again under its own
// C function's name (the same text after the name) and adds no record of a failed call.
bool pass_refusal(int32_t location);

} // namespace tb::xdom::names
