// The run-time controlled options of a form: the state options of its items ("focused",
// "activated", "mouseover", ...) with their initial values, and the navigation rings that
// tie the pages ("pagenext", "pageprevious") and the items of each page ("itemnext",
// "itemprevious") together, with the first and last members named on the form's and the
// pages' global items. Every ring value is a reference "page sid.sid".
#define XDOM_SOURCE "xdom/works/controlled"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <xercesc/dom/impl/DOMDocumentImpl.hpp>
#include <xercesc/dom/impl/DOMElementNSImpl.hpp>

#include "bridge/bridge.h"
#include "bridge/guarded.h"
#include "events/document_listeners.h"
#include "events/event_system.h"
#include "events/hub.h"
#include "events/mutation.h"
#include "forms/form_helpers.h"
#include "forms/name_rule.h"
#include "nodes/node_common.h"
#include "nodes/node_table.h"
#include "nodes/xerces_node.h"
#include "seams/seams.h"
#include "support/element_pool.h"
#include "support/node_links.h"
#include "support/report.h"
#include "support/xml_text.h"
#include "traversal/traversal.h"
#include "works/filters.h"
#include "works/works.h"

using namespace xercesc;

namespace tb::xdom::works {
namespace {

constexpr int32_t kLocCreateControlledObjects = 3563;
constexpr int32_t kLocDefaultControlledOptions = 3564;
constexpr int32_t kLocCreateControlledOption = 3565;
// Those of the layout insertion that the bulk state stands in for.
constexpr int32_t kLocInsertBeforeWithWS = 3408;
constexpr int32_t kLocFormatChildNodes = 3410;

// Versions from which state options exist, and from which the later ones are made.
constexpr int32_t kVersion400 = 0x04000300;
constexpr int32_t kVersion560 = 0x05060300;
constexpr int32_t kVersion610 = 0x06010300;
constexpr int32_t kVersion600 = 0x06000300;

constexpr const char16_t *kGlobal = u"global";
constexpr const char16_t *kOff = u"off";

bool is_element(const DOMNode *n) { return n && n->getNodeType() == DOMNode::ELEMENT_NODE; }

// local_name(n) == name, compared up to the first difference without measuring either.
bool named(const DOMNode *n, const char16_t *name) {
    const XMLCh *l = n->getLocalName();
    if (!l) l = n->getNodeName();
    if (!l) return !*name;
    while (*l && *l == *name) ++l, ++name;
    return *l == *name;
}

// The element's XFDL sid, or none.
const XMLCh *sid_of(const DOMElement *element) {
    DOMAttr *attr = nullptr;
    if (XercesNode_HasXFDLAttribute(element, u"sid", &attr) != 0) throw DOMException(DOMException::INVALID_STATE_ERR);
    return attr ? links::attr_value(attr) : nullptr;
}

// A reference of a ring: "page.name".
std::u16string reference(const std::u16string &page, const std::u16string &name) {
    return page + u"." + name;
}

// Sets the options of one run of the work. An option that exists takes the value; a new
// one in the form's namespace (unprefixed where that is the default namespace, else with
// a prefix bound to it at the target) goes before the target's last child (or is appended)
// with the layout white space, as VQS_XercesNode_InsertBeforeWithWS places it.
//
// While nothing but the module's own upkeep hears an insertion (no listener of a program,
// nor any other of the system's), a new option, its text and its white space go in by the
// parser's links, with the upkeep of the insertion/removal listener done here, the depth
// and the prefix of a target found once and the indentation made once per depth. The
// queued events are fired where the checked insertions fire them; a delivery can run
// listeners that change what is heard or the tree, so everything known is asked anew.
class Writer {
  public:
    explicit Writer(DOMDocument *doc) : doc_(doc), marks_(doc) { refresh(); }
    // A walk that changes nothing: each target an option would be set on is listed.
    Writer(DOMDocument *doc, std::vector<DOMElement *> *targets) : Writer(doc) { listed_ = targets; }

    TBStatus set(DOMElement *target, const char16_t *name, const std::u16string &value) {
        if (listed_) {
            // The work sets the options of an item, of the item before it and of its
            // page's global item in turn: a target among the last few listed is not
            // listed again.
            for (const DOMElement *recent : recentListed_)
                if (recent == target) return 0;
            recentListed_[nextListed_++ % std::size(recentListed_)] = target;
            listed_->push_back(target);
            return 0;
        }
        // Listeners run by the checked insertions may have changed anything.
        if (!bulk_) refresh();
        // Only the options that no one hears arrive are known to be this work's own changes.
        if (!bulk_) marks_.spoil();
        // A listener may have changed any name.
        if (!bulk_) namesKept_ = false;
        for (DOMNode *c = target->getFirstChild(); c; c = c->getNextSibling()) {
            if (!is_element(c) || !named(c, name)) continue;
            // An option of no namespace is read in the default namespace, which may be the
            // form's: the new option could take its name.
            if (namesKept_ && view(c->getNamespaceURI()).empty()) namesKept_ = false;
            if (is_xfdl(c->getNamespaceURI())) {
                marks_.spoil();
                TBStatus st = Xerces_SetXFDLValue(c, value.c_str());
                if (st != 0) XDOM_CALL(kLocCreateControlledOption, st);
                return st;
            }
        }
        const bool direct = marks_.direct(target);
        bool settledHere = false;
        Target &t = target_of(target);
        const char16_t *qname = t.prefix.empty() ? name : (scratchName_ = t.prefix + name).c_str();
        SettledNames *settled = nullptr;
        DOMElement *option = bulk_ ? made_element(qname, &settled) : make_element_ns(doc_, ns_, qname);
        // The values are the work's own words and references made of sids, which came into
        // the tree through a door that judged their characters: in the bulk state the text
        // is made without judging them again.
        DOMText *text = bulk_ ? doc_->createTextNode(value.c_str()) : mutate::create_text(doc_, value.c_str(), option);
        if (bulk_) mutate::insert_made_unheard(table_, option, text, nullptr);
        else mutate::append_child(option, text);
        TBStatus st = 0;
        if (!links::last_child(target)) {
            // Its own layout fires the queued events; none are queued meanwhile. White space
            // goes beside the option also where it is data (see places_plainly).
            const bool delivers = bulk_ && es_->has_queued_events();
            if (delivers) marks_.spoil();
            st = VQS_XercesNode_AppendChildWithWS(target, option, false, nullptr, DataSpaceLayout::kLaidOut);
            if (delivers) refresh();
            // Into an item found empty: the white space on both sides is the read's.
            if (st == 0 && !layoutOff_ && links::parent(option) == target &&
                white_space_is_data(target, nullptr, Xerces_FindXFDLVersion(target))) {
                note_read_layout(links::previous_sibling(option), true);
                note_read_layout(links::next_sibling(option, DOMNode::ELEMENT_NODE), true);
            }
        } else if (bulk_) {
            st = insert_unheard(target, option, t, places_plainly(target, t));
            // Still unheard: nothing but this work has seen the option. What the first
            // transmit marking would compute of it (its type and that it is controlled)
            // is known here from its place.
            if (st == 0 && bulk_ && table_ && links::parent(option) == target) {
                settle_placed_element(*table_, target, option, nsXfdl_, settled);
                settledHere = true;
            }
        } else if (layoutOff_ || Xerces_TakesLayout(target)) {
            st = VQS_XercesNode_InsertBeforeWithWS(target, option, target->getLastChild(), 0, nullptr);
        } else {
            st = insert_checked(target, option, places_plainly(target, t));
        }
        if (st != 0) {
            if (!option->getParentNode()) release_unplaced(option);
            XDOM_CALL(kLocCreateControlledOption, st);
        }
        if (direct) marks_.placed(target, option, settledHere);
        marks_.after();
        return st;
    }

    // Records what a clearing of the lists the options went into will mark, when every
    // change since the parse was this work's own (works::ReadMarking); no mark is written.
    TBStatus finish_marks(DOMElement *root) { return marks_.finish(root); }

    // A listing walk: set() lists its target and ignores the value.
    bool listing() const { return listed_ != nullptr; }

    // Whether the options this work made took no name an option of their item holds and no
    // one else changed the tree meanwhile: its names are then judged as they were.
    bool names_kept() const { return namesKept_; }

    // Xerces_FindXFDLVersion(item). The version of a namespace that has one is the item's
    // own, so the last such namespace (a pooled text of the document) is remembered.
    int32_t version_of_item(const DOMElement *item) {
        const XMLCh *ns = item->getNamespaceURI();
        if (ns && ns == versionNs_) return versionOfNs_;
        const int32_t version = Xerces_FindXFDLVersion(item);
        if (ns && XFDLUtils_GetVersionNumberW(ns) > 0) {
            versionNs_ = ns;
            versionOfNs_ = version;
        }
        return version;
    }

    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;
    ~Writer() {
        for (auto &p : protos_) retired_.push_back(p.second.element);
        for (DOMElement *e : retired_) {
            try {
                release_unplaced(e);
            } catch (...) {
                XDOM_CALL(kLocCreateControlledOption, -1);
            }
        }
    }

  private:
    bool namesKept_ = true;
    std::vector<DOMElement *> *listed_ = nullptr; // a listing walk's targets
    std::unordered_set<const DOMElement *> plainTargets_; // see places_plainly
    const DOMNode *spaceAbove_ = nullptr;  // see white_space_is_data
    bool spaceAbovePreserved_ = false;
    const DOMElement *recentListed_[4] = {};      // the last targets listed
    size_t nextListed_ = 0;                       // the next of recentListed_ to take
    struct Target {
        std::u16string prefix; // "p:" or empty
        int32_t depth = 0;     // the layout depth of the target's children
        int8_t plain = -1;     // places_plainly's answer, once asked (1 yes, 0 no)
        int8_t data = -1;      // white_space_is_data's answer, once asked
    };

    // The target's prefix of the form's namespace and its children's depth: remembered in
    // the bulk state for the last few targets, asked anew otherwise. The work sets the
    // options of one item, then those of the item before it and of its page's global item,
    // so a few targets cover its runs; a target asked again after it was let go of gets
    // the same answer, as nothing else changes the tree while the state holds.
    Target &target_of(DOMElement *target) {
        if (bulk_)
            for (Remembered &r : targets_)
                if (r.element == target) return r.target;
        Target t;
        // The form's namespace as the default one at the target needs no prefix;
        // otherwise the prefix bound to it there, when there is one.
        if (ns_ && *ns_ && !target->isDefaultNamespace(ns_)) {
            const XMLCh *prefix = target->lookupPrefix(ns_);
            if (prefix && *prefix) t.prefix = std::u16string(prefix) + u":";
        }
        if (!bulk_) {
            scratch_ = std::move(t);
            return scratch_;
        }
        // layout_depth of the target's children: the target's ancestors, the document
        // among them.
        for (DOMNode *up = links::parent(target); up; up = links::parent(up)) ++t.depth;
        Remembered &r = targets_[nextTarget_++ % std::size(targets_)];
        r.element = target;
        r.target = std::move(t);
        return r.target;
    }

    void refresh() {
        for (Remembered &r : targets_) r.element = nullptr;
        spaceAbove_ = nullptr;
        indents_.clear();
        version_ = -1;
        DOMElement *root = doc_ ? doc_->getDocumentElement() : nullptr;
        ns_ = root ? root->getNamespaceURI() : nullptr;
        nsXfdl_ = is_xfdl(ns_);
        table_ = doc_ ? NodeTable::of_document(doc_, false) : nullptr;
        layoutOff_ = doc_ && (get_xfdl_flags(doc_) & XFDL_DOCUMENT_NO_WHITESPACE_FLAG) != 0;
        es_ = doc_ ? event_system_of(doc_, false) : nullptr;
        bulk_ = es_ && Xerces_InsertionsUnheard(doc_, &upkeep_);
    }

    // What the insertion/removal listener does for a subtree that arrived: it clears marks
    // kept as user data, which a node made here (an option, its text) has none of.
    void upkeep(DOMNode *node) {
        if (!upkeep_) return;
        bool marked = false;
        for (DOMNode *n = node; n && !marked; n = n == node ? n->getFirstChild() : n->getNextSibling())
            marked = links::impl(n)->hasUserData() || (n != node && n->getFirstChild());
        if (!marked) return;
        marks_.spoil();
        Xerces_ClearControlledFlags(node, false);
        if (TBStatus st = Xerces_ClearSignatureMask(node, false); st != 0) XDOM_CALL(kLocXercesSide, st);
    }

    void put(DOMElement *target, DOMNode *node, DOMNode *ref) {
        mutate::insert_made_unheard(table_, target, node, ref);
        upkeep(node);
    }

    // Fires the queued events, where the checked insertions fire them.
    TBStatus fire() {
        if (!es_->has_queued_events()) return 0;
        // The listeners may change anything.
        marks_.spoil();
        TBStatus st = Xerces_FireQueuedEvents(doc_);
        refresh();
        return st;
    }

    // Xerces_IsIgnorableWhitespaceNode: a text of white space alone, or beside a node of
    // another kind.
    static bool ignorable(DOMNode *node) {
        if (!node || Xerces_IsWhitespaceText(node) != 0) return false;
        for (DOMNode *s = links::previous_sibling(node); s; s = links::previous_sibling(s))
            if (s->getNodeType() != DOMNode::TEXT_NODE) return true;
        for (DOMNode *s = node->getNextSibling(); s; s = s->getNextSibling())
            if (s->getNodeType() != DOMNode::TEXT_NODE) return true;
        return false;
    }

    // The indentation of a depth for the version of the option's namespace (the form's).
    const std::u16string &indentation_of(int32_t depth, const DOMElement *option) {
        if (version_ < 0) version_ = Xerces_FindXFDLVersion(option);
        if (depth < 0) depth = 0;
        if (static_cast<size_t>(depth) >= indents_.size()) indents_.resize(static_cast<size_t>(depth) + 1);
        std::u16string &s = indents_[static_cast<size_t>(depth)];
        if (s.empty()) s = indentation(depth, version_);
        return s;
    }

    // Whether the options of the target go in before its last child without white space.
    // They take white space beside them in every shape of item, also where white space is
    // data (an item that holds text, one under xml:space="preserve"): the read of a file
    // then makes the same tree in every release of the system, and the save leaves that
    // white space out with the options (the white space just before each), so a file reads
    // back into the same signed bytes. The one shape where that does not hold is a last
    // child that is no text with a text of more than white space just before it: the save
    // writes the white space after the options beside that text, as one text that is no
    // longer white space, and each read of it would add another line before the last child.
    // There the options go in alone. Judged at the first option a run of the work puts into
    // the target, before which the options are not there yet; later ones go in the same way.
    // The answer is kept with the target's other facts while the bulk state remembers them
    // (nothing else changes the target meanwhile), and in plainTargets_ where it is yes.
    bool places_plainly(DOMElement *target, Target &t) {
        if (t.plain < 0 || !bulk_) t.plain = judge_plainly(target) ? 1 : 0;
        return t.plain == 1;
    }

    bool judge_plainly(DOMElement *target) {
        if (!plainTargets_.empty() && plainTargets_.count(target)) return true;
        DOMNode *ref = links::last_child(target);
        if (!ref || ref->getNodeType() == DOMNode::TEXT_NODE || ref->getNodeType() == DOMNode::CDATA_SECTION_NODE)
            return false;
        DOMNode *before = links::previous_sibling(ref);
        if (!before || before->getNodeType() != DOMNode::TEXT_NODE || Xerces_IsWhitespaceText(before) == 0)
            return false;
        plainTargets_.insert(target);
        return true;
    }

    // Whether white space is data in the target (Xerces_TakesLayout says no layout there) of
    // a form of 6.0 or later (`version`: the form's): the white space the read places there is
    // noted on its texts (note_read_layout). Kept with the target's facts while the bulk state
    // remembers them, and the answer of the target's parent (a page, whose items come one
    // after the other) for the next target of the same parent.
    bool white_space_is_data(DOMElement *target, Target *t, int32_t version) {
        if (t && t->data >= 0 && bulk_) return t->data == 1;
        bool data = false;
        if (version >= kVersion600 && !(data = Xerces_HoldsText(target))) {
            const XmlSpace own = Xerces_OwnXmlSpace(target);
            if (own != XmlSpace::kUnset) {
                data = own == XmlSpace::kPreserve;
            } else {
                const DOMNode *up = links::parent(target);
                if (bulk_ && up == spaceAbove_) {
                    data = spaceAbovePreserved_;
                } else {
                    data = Xerces_IsSpacePreserved(up);
                    if (bulk_) {
                        spaceAbove_ = up;
                        spaceAbovePreserved_ = data;
                    }
                }
            }
        }
        if (t) t->data = data ? 1 : 0;
        return data;
    }

    // Notes on a text the read's layout where white space is data: `added`, a text the read
    // made, which a save leaves out again; else the item's own text before which the read
    // put its options, which a save writes (see read_layout in c14n/xfdl6_writer.cpp). The
    // note is no change of the document: no mark depends on it.
    void note_read_layout(DOMNode *text, bool added) {
        if (!text || text->getNodeType() != DOMNode::TEXT_NODE) return;
        NodeTable *table = table_ ? table_ : NodeTable::of(text, true);
        if (!table) return;
        table->update_word(text, [added](uint64_t word) {
            if (word & XFDL_READ_LAYOUT_ADDED_FLAG) return word;
            return word | (added ? XFDL_READ_LAYOUT_ADDED_FLAG : XFDL_READ_LAYOUT_KEPT_FLAG);
        });
    }
    // The texts beside an option the read placed before a last child that is no text: the
    // one after it made here, the one before it made here or the item's own.
    void note_beside(DOMElement *option, bool leadMade) {
        note_read_layout(links::previous_sibling(option), leadMade);
        note_read_layout(links::next_sibling(option, DOMNode::ELEMENT_NODE), true);
    }

    // The placement of insert_unheard by the checked insertions, where white space is data
    // (which VQS_XercesNode_InsertBeforeWithWS leaves without layout).
    TBStatus insert_checked(DOMElement *target, DOMElement *option, bool plain) {
        DOMNode *ref = target->getLastChild();
        const std::u16string indent = indentation(layout_depth(ref), Xerces_FindXFDLVersion(option));
        auto text = [&] { return mutate::create_text(doc_, indent.c_str(), target); };
        if (plain) {
            mutate::insert_before(target, option, ref);
        } else if (ref->getNodeType() == DOMNode::TEXT_NODE) {
            if (Xerces_IsWhitespaceText(ref) == 0) mutate::insert_before(target, text(), ref);
            mutate::insert_before(target, option, ref);
        } else {
            const bool lead = !ignorable(ref->getPreviousSibling());
            if (lead) mutate::insert_before(target, text(), ref);
            mutate::insert_before(target, option, ref);
            mutate::insert_before(target, text(), ref);
            if (white_space_is_data(target, nullptr, Xerces_FindXFDLVersion(option))) note_beside(option, lead);
        }
        return nodes::fire(target, kLocInsertBeforeWithWS);
    }

    // VQS_XercesNode_InsertBeforeWithWS(target, option, last child, 0) by the parser's links,
    // with white space also where it is data (see places_plainly).
    TBStatus insert_unheard(DOMElement *target, DOMElement *option, Target &t, bool plain) {
        const int32_t depth = t.depth;
        DOMNode *ref = links::last_child(target);
        if (layoutOff_) {
            put(target, option, ref);
            // Without layout: not as the signing's layout step leaves a target.
            if (table_) table_->note_layout_change(target, NodeTable::kLayoutChildren);
            return 0;
        }
        // The option's own layout (VQS_XercesNode_FormatChildNodes) changes an ignorable
        // text of white space; its one child, the text made with it, has no sibling of
        // another kind, so it is never ignorable and stays as it is.
        if (fire() != 0) {
            XDOM_CALL(kLocFormatChildNodes, 0);
            XDOM_CALL(kLocInsertBeforeWithWS, 0);
            return -1;
        }
        if (!bulk_)
            return Xerces_TakesLayout(target) ? VQS_XercesNode_InsertBeforeWithWS(target, option, ref, 1, nullptr)
                                              : insert_checked(target, option, plain);
        const std::u16string &indent = indentation_of(depth, option);
        if (plain) {
            put(target, option, ref);
        } else if (ref->getNodeType() == DOMNode::TEXT_NODE) {
            if (Xerces_IsWhitespaceText(ref) == 0) put(target, doc_->createTextNode(indent.c_str()), ref);
            put(target, option, ref);
        } else {
            // White space, the option, white space: the last child keeps a line of its own,
            // as every reader of the form lays it out.
            const bool lead = !ignorable(links::previous_sibling(ref));
            if (lead) put(target, doc_->createTextNode(indent.c_str()), ref);
            put(target, option, ref);
            put(target, doc_->createTextNode(indent.c_str()), ref);
            if (white_space_is_data(target, &t, version_)) note_beside(option, lead);
        }
        if (fire() != 0) {
            XDOM_CALL(kLocInsertBeforeWithWS, 0);
            return -1;
        }
        return 0;
    }

    // A new option element of the name in the form's namespace, as createElementNS makes
    // it: the first one of each name is made by createElementNS (and kept unplaced); later
    // ones take its namespace, local name and prefix, which Xerces-C checked and pooled
    // for it, instead of checking and pooling them again.
    // `settled`: what settling an option of this name remembers of it.
    DOMElement *made_element(const char16_t *qname, SettledNames **settled) {
        auto found = protos_.find(std::u16string_view(qname));
        if (found == protos_.end() || found->second.ns != ns_) {
            DOMElement *made = make_element_ns(doc_, ns_, qname);
            if (found != protos_.end()) {
                // Made in a namespace the form no longer has at its root.
                retired_.push_back(found->second.element);
                found->second = Proto{ns_, made, {}};
            } else {
                found = protos_.emplace(std::u16string(qname), Proto{ns_, made, {}}).first;
            }
        }
        DOMElement *proto = found->second.element;
        *settled = &found->second.settled;
        // Every element createElementNS makes in Xerces-C 3.2 is a DOMElementNSImpl: the
        // later ones take the first element's names, which Xerces-C checked and pooled.
        return make_element_like(doc_, static_cast<DOMElementNSImpl *>(proto));
    }

    struct Proto {
        const XMLCh *ns; // the pooled namespace it was made in
        DOMElement *element;
        SettledNames settled;
    };
    // Qualified names by their text, looked up by a view of the name asked for.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>{}(s); }
    };

    DOMDocument *doc_;
    std::unordered_map<std::u16string, Proto, NameHash, std::equal_to<>> protos_;
    std::vector<DOMElement *> retired_;
    const XMLCh *versionNs_ = nullptr;
    int32_t versionOfNs_ = 0;
    std::u16string scratchName_;
    const XMLCh *ns_ = nullptr;
    bool nsXfdl_ = false; // ns_ is an XFDL namespace
    NodeTable *table_ = nullptr;
    bool layoutOff_ = false;
    DocumentEventSystem *es_ = nullptr;
    bool bulk_ = false;
    bool upkeep_ = false;
    int32_t version_ = -1;
    std::vector<std::u16string> indents_;
    ReadMarking marks_;
    struct Remembered {
        const DOMElement *element = nullptr; // none
        Target target;
    };
    Remembered targets_[4];
    size_t nextTarget_ = 0; // the next of targets_ to take
    Target scratch_;
};

TBStatus set_options(Writer &w, DOMElement *target, std::initializer_list<const char16_t *> names,
                     const char16_t *value) {
    const std::u16string v(value);
    for (const char16_t *name : names)
        if (TBStatus st = w.set(target, name, v); st != 0) return st;
    return 0;
}

// "detected" := "off" on the item's first "requirements" option and on each "requirement"
// element inside it.
TBStatus requirement_states(Writer &w, DOMElement *item) {
    DOMElement *requirements = nullptr;
    for (DOMNode *c = item->getFirstChild(); c && !requirements; c = c->getNextSibling())
        if (is_element(c) && local_name(c) == u"requirements" && is_xfdl(c->getNamespaceURI()))
            requirements = static_cast<DOMElement *>(c);
    if (!requirements) return 0;
    // The requirement elements as they are now: "detected" options join the children.
    std::vector<DOMElement *> each;
    for (DOMNode *c = requirements->getFirstChild(); c; c = c->getNextSibling())
        if (is_element(c) && local_name(c) == u"requirement") each.push_back(static_cast<DOMElement *>(c));
    if (TBStatus st = w.set(requirements, u"detected", kOff); st != 0) return st;
    for (DOMElement *r : each)
        if (TBStatus st = w.set(r, u"detected", kOff); st != 0) return st;
    return 0;
}

// The state options of one item, by its local name and the version of its namespace.
TBStatus default_options(Writer &w, DOMElement *item) {
    const int32_t version = w.version_of_item(item);
    if (version < kVersion400) return 0;
    const std::u16string_view name = local_name(item);
    TBStatus st = 0;
    if (name == kGlobal) {
        const DOMNode *parent = item->getParentNode();
        const std::u16string_view container = is_element(parent) ? local_name(parent) : std::u16string_view();
        if (container == u"globalpage") {
            st = set_options(w, item, {u"activated", u"focused", u"dirtyflag"}, kOff);
            if (st == 0 && version >= kVersion610) st = w.set(item, u"printing", kOff);
            if (st == 0 && version >= kVersion610) st = requirement_states(w, item);
        } else if (container == u"page") {
            st = set_options(w, item, {u"activated", u"focused", u"mouseover"}, kOff);
            if (st == 0 && version >= kVersion560) st = w.set(item, u"focuseditem", u"");
        }
    } else if (name == u"action" || name == u"cell") {
        st = set_options(w, item, {u"activated"}, kOff);
    } else if (name == u"tablet" || name == u"toolbar" || name == u"label") {
        st = set_options(w, item, {u"mouseover"}, kOff);
    } else if (name == u"check" || name == u"field" || name == u"list" || name == u"radio") {
        st = set_options(w, item, {u"focused", u"mouseover"}, kOff);
    } else if (name == u"button" || name == u"combobox" || name == u"popup") {
        st = set_options(w, item, {u"focused", u"activated", u"mouseover"}, kOff);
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
TBStatus close_items(Writer &w, const Page &page) {
    TBStatus st = w.set(page.global, u"itemlast", page.last ? reference(page.sid, page.lastSid) : u"");
    if (st == 0 && page.last) st = w.set(page.last, u"itemnext", reference(page.sid, page.firstSid));
    if (st == 0 && page.last) st = w.set(page.first, u"itemprevious", reference(page.sid, page.lastSid));
    return st;
}

// Every item of the form (global items included) in document order: the elements of the
// subtree that the DOM's item filter accepts, visited as a node iterator over elements
// visits them (the root first, no entity reference entered), by the nodes' own links.
// Each node's kind is asked once; its links are read from the link records of that kind,
// and only an element is asked whether it is an item (the filter accepts no other kind).
// `each` is called with every item in that order until it answers false.
template <class Each> void each_item(DOMElement *root, Each &&each) {
    DOMNode *n = root;
    short type = DOMNode::ELEMENT_NODE;
    for (;;) {
        if (type == DOMNode::ELEMENT_NODE && XercesDocumentTraversal_IsXFDLItem(n) &&
            !each(static_cast<DOMElement *>(n)))
            return;
        if (type != DOMNode::ENTITY_REFERENCE_NODE && type != DOMNode::TEXT_NODE && type != DOMNode::COMMENT_NODE)
            if (DOMNode *c = links::first_child(n, type)) {
                n = c;
                type = c->getNodeType();
                continue;
            }
        DOMNode *next = nullptr;
        while (n != root && !(next = links::next_sibling(n, type))) {
            n = links::parent(n, type);
            type = n->getNodeType();
        }
        if (n == root) return;
        n = next;
        type = n->getNodeType();
    }
}

std::vector<DOMElement *> items_of(DOMElement *root) {
    std::vector<DOMElement *> items;
    each_item(root, [&](DOMElement *item) {
        items.push_back(item);
        return true;
    });
    return items;
}

// The form's global item and its first page's global item, as the walk of the options met
// them (none where there is none).
struct RingEnds {
    DOMElement *formGlobal = nullptr;
    DOMElement *firstPage = nullptr;
};

TBStatus create_options(Writer &w, DOMElement *root, RingEnds *ends = nullptr);

// The form's global item and its first page's global item, found by a walk that ends at the
// latter; `before` (optional) receives the items before it, which take no ring options.
RingEnds ring_ends(DOMElement *root, std::vector<const DOMNode *> *before) {
    RingEnds ends;
    each_item(root, [&](DOMElement *item) {
        if (local_name(item) == kGlobal && text(sid_of(item)) == kGlobal) {
            if (ends.formGlobal) {
                ends.firstPage = item;
                return false;
            }
            ends.formGlobal = item;
        }
        if (before) before->push_back(item);
        return true;
    });
    return ends;
}

TBStatus create_all(DOMDocument *doc, DOMElement *root) {
    // The options made here are named by the work's own table, each in the form's
    // namespace where its item holds none of that name: names judged before stand judged.
    const uint32_t version = names::form_version(doc);
    const bool judged = version && names::judged(doc, version);
    bool kept = false;
    TBStatus st = 0;
    RingEnds ends;
    {
        Writer w(doc);
        st = create_options(w, root, &ends);
        if (st == 0) st = w.finish_marks(root);
        kept = w.names_kept();
    }
    if (st == 0 && judged && kept) names::judged_still(doc, version);
    // The read's options in a parsed tree that held none: every target now has the layout
    // the signing's layout step gives (but where a change since the parse says otherwise,
    // or the options went in without layout).
    NodeTable *table = NodeTable::of_document(doc, false);
    if (table && table->layout_watch() == NodeTable::LayoutWatch::kParsed) {
        if (st == 0 && !(get_xfdl_flags(doc) & XFDL_DOCUMENT_NO_WHITESPACE_FLAG)) {
            table->set_layout_watch(NodeTable::LayoutWatch::kArmed);
            table->set_layout_rings({ends.formGlobal, ends.firstPage});
        } else {
            table->set_layout_watch(NodeTable::LayoutWatch::kRecording);
        }
    }
    return st;
}

TBStatus create_options(Writer &w, DOMElement *root, RingEnds *ends) {
    DOMElement *formGlobal = nullptr;
    Page first, current;
    bool seenPage = false;
    // A listing walk writes no reference: the sids that make them are not read, but those
    // of the items named "global", which tell the global items.
    const bool listing = w.listing();
    for (DOMElement *item : items_of(root)) {
        if (TBStatus st = default_options(w, item); st != 0) return st;
        const bool namedGlobal = local_name(item) == kGlobal;
        const XMLCh *sidText = !listing || namedGlobal ? sid_of(item) : nullptr;
        const std::u16string sid = listing ? std::u16string() : text(sidText);
        if (namedGlobal && view(sidText) == kGlobal) {
            if (!formGlobal) {
                formGlobal = item;
                continue;
            }
            Page page;
            page.global = item;
            if (!listing)
                page.sid = text(is_element(item->getParentNode()) ? sid_of(static_cast<DOMElement *>(item->getParentNode()))
                                                                  : nullptr);
            TBStatus st = 0;
            if (!seenPage) {
                st = w.set(formGlobal, u"pagefirst", reference(page.sid, kGlobal));
                first = page;
            } else {
                st = w.set(current.global, u"pagenext", reference(page.sid, kGlobal));
                if (st == 0) st = w.set(item, u"pageprevious", reference(current.sid, kGlobal));
                if (st == 0) st = close_items(w, current);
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
            st = w.set(current.global, u"itemfirst", reference(current.sid, sid));
            current.first = item;
            current.firstSid = sid;
        } else {
            st = w.set(current.last, u"itemnext", reference(current.sid, sid));
            if (st == 0) st = w.set(item, u"itemprevious", reference(current.sid, current.lastSid));
        }
        current.last = item;
        current.lastSid = sid;
        if (st != 0) {
            XDOM_CALL(kLocCreateControlledObjects, st);
            return st;
        }
    }
    if (ends) *ends = {formGlobal, seenPage ? first.global : nullptr};
    if (!seenPage) return 0;
    // The first page's record has no items yet when it was copied; the ring end needs
    // only its global item and sid.
    TBStatus st = w.set(current.global, u"pagenext", reference(first.sid, kGlobal));
    if (st == 0) st = w.set(first.global, u"pageprevious", reference(current.sid, kGlobal));
    if (st == 0) st = close_items(w, current);
    if (st == 0) st = w.set(formGlobal, u"pagelast", reference(current.sid, kGlobal));
    if (st != 0) XDOM_CALL(kLocCreateControlledObjects, st);
    return st;
}

// Whether the node is a controlled option, answered from its flags word without writing
// the answer back: the layout step asks it of every child of the targets it looks at, and a
// word written is counted as a change of the document, after which the transmit marking of
// the signature's next write could not stand on the one before.
bool controlled(DOMNode *node) {
    uint32_t flags = get_xfdl_flags(node);
    // An element whose answer is not in its word yet and whose local name is none of a
    // controlled option's is not one, whatever its type: its type is not worked out.
    if (!(flags & (XFDL_CONTROLLED_FLAG | XFDL_CONTROLLED_COMPUTED_FLAG)) &&
        node->getNodeType() == DOMNode::ELEMENT_NODE && !controlled_name(local_name(node)))
        return false;
    int32_t yes = -1;
    if (controlled_by_flags(node, &flags, &yes) != 0) throw DOMException(DOMException::INVALID_STATE_ERR);
    return yes == 0;
}

// The changes the layout step of one signing made, in the order made, so that a signing
// the engine refuses puts the tree back as it was (nodes taken out are kept until then).
struct LayoutJournal {
    enum Kind { kValue, kInserted, kRemoved };
    struct Change {
        Kind kind;
        DOMNode *node;
        DOMNode *parent;         // kRemoved: where it was
        DOMNode *next;           // kRemoved: the sibling it stood before, or none
        std::u16string previous; // kValue: the text it held
    };
    std::vector<Change> changes;
    // What an accepted signing tells the document's layout watch: the entries the step went
    // over (numbered `through` or less) are dropped, and with `arm` (the step went over
    // every target) the watch is armed with the form's ring ends as they were.
    bool watch = false;
    bool arm = false;
    uint64_t through = 0;
    NodeTable::LayoutRings rings;
    void value(DOMNode *n) { changes.push_back({kValue, n, nullptr, nullptr, std::u16string(view(n->getNodeValue()))}); }
    void inserted(DOMNode *n) { changes.push_back({kInserted, n, nullptr, nullptr, {}}); }
    void removed(DOMNode *n, DOMNode *parent, DOMNode *next) { changes.push_back({kRemoved, n, parent, next, {}}); }
};

// The journal of the signing in progress on each document (a signing runs on one thread,
// but documents of several threads share the table).
std::mutex g_journalsMutex;
std::unordered_map<const DOMDocument *, LayoutJournal> g_journals;

// What the read of a saved form makes of the end of a target. The save leaves out the
// run-time options (and the white space just before each); the read places them again
// before the target's last child: before a text with white space before the option, before
// a node that is no text with white space, the option, white space (and the first option
// leaves out with itself the whole text before it, however many texts the save wrote there
// as one), and into a target the save left empty with white space around it, so that its
// end tag keeps the indentation of its line; where the text the save writes before a last
// node that is no text is more than white space, the options go in alone. This holds where
// white space is data as well (Writer::places_plainly). A target that a change of the tree
// left otherwise is given that layout here: the text before the last node the save writes,
// when that is no text, becomes the indentation of its depth, and of the texts among the
// options before it only the one before each option stays; a target the save leaves empty
// ends with the indentation of its own depth. The read also gives the form's global item
// its "version" option after everything else, with white space before it and the
// indentation of the item's end tag after it: `formGlobal` ends that item with that
// indentation. Each change goes into `journal`.
//
// A target another signature covers is laid out the same way. Where that changes bytes the
// other signature covers, the read of the saved form changes them alike (this layout is the
// read's), so that signature reads tampered after the next save whatever this step does;
// leaving the target as it is would make the new signature read tampered there as well.
// `changed` tells whether anything changed (the caller fires the events then).
void lay_out_last_child(DOMDocument *doc, DOMElement *target, int32_t version, bool formGlobal, LayoutJournal &journal,
                        bool &changed) {
    changed = false;
    auto leftOut = [](DOMNode *n) { return is_element(n) && controlled(n); };
    auto append = [&](const std::u16string &t) {
        journal.inserted(mutate::append_child(target, mutate::create_text(doc, t.c_str(), target)));
    };
    // Back from the end over what a save leaves out: an option, and a text of white space
    // just before one (`nextLeftOut`: the node after the one looked at is an option).
    DOMNode *last = links::last_child(target);
    for (bool nextLeftOut = false; last; last = links::previous_sibling(last)) {
        if (leftOut(last)) nextLeftOut = true;
        else if (nextLeftOut && last->getNodeType() == DOMNode::TEXT_NODE && Xerces_IsWhitespaceText(last) == 0)
            nextLeftOut = false;
        else break;
    }
    if (!last) {
        append(indentation(layout_depth(target), version));
        changed = true;
        return;
    }
    const short type = last->getNodeType();
    if (type != DOMNode::ELEMENT_NODE && type != DOMNode::COMMENT_NODE && type != DOMNode::PROCESSING_INSTRUCTION_NODE)
        return;
    // The texts the save writes before the last node, as one: where they are more than white
    // space the read puts its options in alone, and the bytes stand as they are. The run of
    // texts and options ends at `stop` (none: the target's first child begins it).
    DOMNode *stop = links::previous_sibling(last);
    for (; stop && (stop->getNodeType() == DOMNode::TEXT_NODE || leftOut(stop)); stop = links::previous_sibling(stop))
        if (stop->getNodeType() == DOMNode::TEXT_NODE && Xerces_IsWhitespaceText(stop) != 0) return;
    const std::u16string indent = indentation(layout_depth(last), version);
    DOMNode *before = links::previous_sibling(last);
    if (before && before->getNodeType() == DOMNode::TEXT_NODE) {
        if (view(before->getNodeValue()) != indent) {
            journal.value(before);
            mutate::set_node_value(before, indent.c_str());
            changed = true;
        }
    } else {
        before = mutate::insert_before(target, mutate::create_text(doc, indent.c_str(), target), last);
        journal.inserted(before);
        changed = true;
    }
    // Back over the rest of that run: a text the save writes there would be written beside
    // the indentation, as one text. Every text of the run is white space and every other
    // node of it an option (the look above); a text stays where an option follows it, as
    // the save leaves it out with that option.
    bool nextLeftOut = false; // `before`, a text, follows the first
    for (DOMNode *n = links::previous_sibling(before); n && n != stop;) {
        DOMNode *previous = links::previous_sibling(n);
        if (n->getNodeType() == DOMNode::TEXT_NODE) {
            if (!nextLeftOut) {
                DOMNode *next = links::next_sibling(n, DOMNode::TEXT_NODE);
                journal.removed(mutate::remove_child(target, n), target, next);
                changed = true;
            } else {
                nextLeftOut = false;
            }
        } else {
            nextLeftOut = true;
        }
        n = previous;
    }
    if (formGlobal && links::last_child(target)->getNodeType() != DOMNode::TEXT_NODE) {
        append(indentation(layout_depth(target), version));
        changed = true;
    }
}

// Puts back what a journal changed, the last change first, or lets go of the nodes it
// took out.
TBStatus end_journal(DOMDocument *doc, LayoutJournal &journal, bool undo) {
    if (!undo) {
        for (const LayoutJournal::Change &c : journal.changes)
            if (c.kind == LayoutJournal::kRemoved && !c.node->getParentNode()) release_unheld(c.node);
        return 0;
    }
    for (auto c = journal.changes.rbegin(); c != journal.changes.rend(); ++c) {
        switch (c->kind) {
        case LayoutJournal::kValue: mutate::set_node_value(c->node, c->previous.c_str()); break;
        case LayoutJournal::kInserted:
            if (DOMNode *parent = c->node->getParentNode()) release_unheld(mutate::remove_child(parent, c->node));
            break;
        case LayoutJournal::kRemoved: mutate::insert_before(c->parent, c->node, c->next); break;
        }
    }
    DOMElement *root = doc->getDocumentElement();
    return root ? nodes::fire(root, kLocPerformWork) : 0;
}

} // namespace

// The targets of the controlled options that the signature of index `index` covers get the
// layout of their last child that the read of the saved form gives them (see
// lay_out_last_child): a signature made after a change of the tree then covers what every
// reader of the saved form reads. Forms before 6.0, whose signatures cover a layout without
// text between elements, and a document whose layout white space is off are left as they
// are; so is the signature's own item (argument 1), which takes its signature's data once
// the bytes are signed and is laid out by the read of the saved form with that data.
TBStatus lay_out_signed_targets(const Call &call) {
    int32_t index = 0;
    DOMNode *own = nullptr;
    if (TBStatus st = arg_long(call, 0, &index, kLocPerformWork); st != 0) return st;
    if (TBStatus st = arg_node(call, 1, &own, kLocPerformWork); st != 0) return st;
    const TBFormGlobals *g = nullptr;
    if (TBStatus st = form_globals(call.document, &g, kLocPerformWork); st != 0) return st;
    if (index < 0 || index >= g->signatureCount) {
        XDOM_INVALID(kLocPerformWork);
        return -1;
    }
    const SignatureSet set{g->signatureCount, g->activeLocks, g->activeLocksExtra};
    DOMElement *root = call.root();
    if (!root || (get_xfdl_flags(call.doc) & XFDL_DOCUMENT_NO_WHITESPACE_FLAG)) return 0;
    NodeTable *table = NodeTable::of_document(call.doc, false);
    LayoutJournal journal;
    const TBStatus st = guarded(kLocPerformWork, [&]() -> TBStatus {
        std::vector<DOMElement *> targets;
        RingEnds ends;
        bool every = true;
        if (table && table->layout_watch() == NodeTable::LayoutWatch::kArmed) {
            // Only the targets among the elements changed since the watch was armed or since
            // the last step need a look, while the items that take ring options are those
            // they were: the form's global item and its first page's global item are found
            // by a walk that ends at the latter, and the items before it take none.
            std::vector<const DOMNode *> before;
            ends = ring_ends(root, &before);
            const NodeTable::LayoutRings &was = table->layout_rings();
            if (was.formGlobal == ends.formGlobal && was.firstPage == ends.firstPage) {
                every = false;
                std::sort(before.begin(), before.end());
                journal.through = table->layout_seq();
                std::vector<DOMElement *> items;
                table->each_layout_change([&](const DOMNode *node, uint32_t kinds, uint64_t) {
                    // Elements in the document only; for one inside an item, the item
                    // (its global item's requirements are targets too).
                    const DOMNode *up = node;
                    while (up && up->getNodeType() != DOMNode::DOCUMENT_NODE) up = links::parent(up);
                    if (up != call.doc) return;
                    auto *e = const_cast<DOMElement *>(static_cast<const DOMElement *>(node));
                    if (kinds & NodeTable::kLayoutSubtree) {
                        each_item(e, [&](DOMElement *item) {
                            items.push_back(item);
                            return true;
                        });
                    } else if (XercesDocumentTraversal_IsXFDLItem(e)) {
                        items.push_back(e);
                    }
                    for (DOMNode *a = links::parent(e); a && a != root && a->getNodeType() == DOMNode::ELEMENT_NODE;
                         a = links::parent(a))
                        if (XercesDocumentTraversal_IsXFDLItem(a)) {
                            if (local_name(a) == kGlobal) items.push_back(static_cast<DOMElement *>(a));
                            break;
                        }
                });
                std::sort(items.begin(), items.end());
                items.erase(std::unique(items.begin(), items.end()), items.end());
                if (!items.empty()) {
                    // Each one's state options as the walk of the options lists them, and
                    // the ring options of a page's global item and of an item after the
                    // first page's global item.
                    Writer listing(call.doc, &targets);
                    for (DOMElement *item : items) {
                        const size_t listed = targets.size();
                        if (TBStatus st = default_options(listing, item); st != 0) return st;
                        if (targets.size() != listed) continue;
                        const bool global = local_name(item) == kGlobal && text(sid_of(item)) == kGlobal;
                        const bool ring =
                            ends.firstPage && (global || !std::binary_search(before.begin(), before.end(), item));
                        if (ring) targets.push_back(item);
                    }
                }
            }
        }
        if (every) {
            // Every target: listed by the walk that makes the options.
            if (table) {
                // Armed again by the signing's end, with the ring ends met now.
                table->set_layout_watch(NodeTable::LayoutWatch::kRecording);
                journal.through = table->layout_seq();
                journal.arm = true;
            }
            ends = {};
            Writer listing(call.doc, &targets);
            if (TBStatus st = create_options(listing, root, &ends); st != 0) return st;
            if (!ends.formGlobal) {
                // The form's global item without a page: the first global item of the form.
                each_item(root, [&](DOMElement *item) {
                    if (local_name(item) == kGlobal && text(sid_of(item)) == kGlobal) ends.formGlobal = item;
                    return !ends.formGlobal;
                });
            }
        }
        journal.watch = table != nullptr;
        journal.rings = {ends.formGlobal, ends.firstPage};
        // Listed once each but for a page's global item and its first and last items,
        // which its ring's end lists again.
        std::sort(targets.begin(), targets.end());
        targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
        // A target left as it is stays to be looked at by the next step.
        auto keep = [&](DOMElement *target) {
            if (table) table->note_layout_change(target, NodeTable::kLayoutChildren);
        };
        // Xerces_FindXFDLVersion(target): the version of a namespace that has one is the
        // target's own, so the last such namespace (a pooled text of the document) is kept.
        const XMLCh *versionNs = nullptr;
        int32_t versionOfNs = 0;
        for (DOMElement *target : targets) {
            if (target == own) {
                keep(target);
                continue;
            }
            const XMLCh *ns = target->getNamespaceURI();
            const int32_t version = ns && ns == versionNs ? versionOfNs : Xerces_FindXFDLVersion(target);
            if (ns && ns != versionNs && XFDLUtils_GetVersionNumberW(ns) > 0) {
                versionNs = ns;
                versionOfNs = version;
            }
            if (version < kVersion600) continue;
            if (Xerces_IsSignatureLocked(set, target, index, true, true) != 0) {
                keep(target);
                continue;
            }
            bool changed = false;
            {
                const NodeTable::QuietLayout quiet(table);
                lay_out_last_child(call.doc, target, version, target == ends.formGlobal, journal, changed);
            }
            if (changed)
                if (TBStatus st = nodes::fire(target, kLocPerformWork); st != 0) return st;
        }
        return 0;
    });
    if (st != 0) {
        // A step that failed part way puts back what it changed, and keeps no journal: the
        // signing that asked for it ends without its end.
        guarded(kLocPerformWork, [&]() -> TBStatus { return end_journal(call.doc, journal, true); });
        return st;
    }
    std::lock_guard<std::mutex> hold(g_journalsMutex);
    // A journal left open (the work run without its end) is dropped as it is: its document
    // may be gone, and the nodes it took out are freed with their document.
    g_journals[call.doc] = std::move(journal);
    return st;
}

// The end of a signing's layout step (argument 0: 1 where the signing was refused, else 0): a
// refused signing puts back what the step changed, so the tree is as it was before the
// signing; an accepted one keeps it.
TBStatus end_signed_layout(const Call &call) {
    int32_t refused = 0;
    if (TBStatus st = arg_long(call, 0, &refused, kLocPerformWork); st != 0) return st;
    LayoutJournal journal;
    {
        std::lock_guard<std::mutex> hold(g_journalsMutex);
        auto at = g_journals.find(call.doc);
        if (at == g_journals.end()) return 0;
        journal = std::move(at->second);
        g_journals.erase(at);
    }
    return guarded(kLocPerformWork, [&]() -> TBStatus {
        const TBStatus st = end_journal(call.doc, journal, refused != 0);
        if (st == 0 && refused == 0 && journal.watch) {
            // The targets the step went over have the layout it gives; what changed since
            // is on record.
            if (NodeTable *table = NodeTable::of_document(call.doc, false)) {
                table->drop_layout_changes_through(journal.through);
                if (journal.arm && table->layout_watch() == NodeTable::LayoutWatch::kRecording) {
                    table->set_layout_watch(NodeTable::LayoutWatch::kArmed);
                    table->set_layout_rings(journal.rings);
                }
            }
        }
        return st;
    });
}

namespace {

// Tells `table` each element of the copy whose counterpart in the source (the same place in
// a tree of the same shape) has an entry in `kinds`, with that entry's kinds. The two trees
// are walked together by their links; false where their shapes part (a node of another
// kind, a child or a sibling on one side alone), as where a copy made something anew.
bool note_counterparts(DOMElement *from, DOMElement *to, const std::unordered_map<const DOMNode *, uint32_t> &kinds,
                       NodeTable &table) {
    DOMNode *a = from, *b = to;
    short type = DOMNode::ELEMENT_NODE;
    for (;;) {
        if (b->getNodeType() != type) return false;
        if (type == DOMNode::ELEMENT_NODE)
            if (auto found = kinds.find(a); found != kinds.end()) table.note_layout_change(b, found->second);
        if (type != DOMNode::ENTITY_REFERENCE_NODE && type != DOMNode::TEXT_NODE && type != DOMNode::COMMENT_NODE) {
            DOMNode *ca = links::first_child(a, type), *cb = links::first_child(b, type);
            if (!ca != !cb) return false;
            if (ca) {
                a = ca;
                b = cb;
                type = a->getNodeType();
                continue;
            }
        } else if (type == DOMNode::ENTITY_REFERENCE_NODE) {
            // Its children come from the document's entities, which a copy need not have.
            return false;
        }
        for (;;) {
            if (a == from) return true;
            DOMNode *na = links::next_sibling(a, type), *nb = links::next_sibling(b, type);
            if (!na != !nb) return false;
            if (na) {
                a = na;
                b = nb;
                type = a->getNodeType();
                break;
            }
            a = links::parent(a, type);
            b = links::parent(b, b->getNodeType());
            if (!a || !b) return false;
            type = a->getNodeType();
            if (b->getNodeType() != type) return false;
        }
    }
}

} // namespace

namespace {

void carry_watch(const DOMDocument *source, DOMDocument *copy, NodeTable *to) {
    NodeTable *from = NodeTable::of_document(source, false);
    // Whatever the copy's document recorded of its own former content is gone with it.
    to->set_layout_watch(NodeTable::LayoutWatch::kOff);
    to->set_layout_rings({});
    if (!from || from->layout_watch() != NodeTable::LayoutWatch::kArmed) return;
    DOMElement *sourceRoot = source->getDocumentElement();
    DOMElement *copyRoot = copy->getDocumentElement();
    if (!sourceRoot || !copyRoot) return;
    const RingEnds was = ring_ends(sourceRoot, nullptr);
    const NodeTable::LayoutRings &recorded = from->layout_rings();
    // A source whose ring ends moved has its next step go over every target: so does the copy.
    if (recorded.formGlobal != was.formGlobal || recorded.firstPage != was.firstPage) return;
    const RingEnds ends = ring_ends(copyRoot, nullptr);
    if (!ends.formGlobal != !was.formGlobal || !ends.firstPage != !was.firstPage) return;
    to->set_layout_rings({ends.formGlobal, ends.firstPage});
    to->set_layout_watch(NodeTable::LayoutWatch::kArmed);
    // The walk together also finds that the copy has the source's shape, which the record
    // stands on, where the source keeps no entry.
    std::unordered_map<const DOMNode *, uint32_t> kinds;
    from->each_layout_change([&](const DOMNode *node, uint32_t k, uint64_t) { kinds.emplace(node, k); });
    if (!note_counterparts(sourceRoot, copyRoot, kinds, *to)) to->set_layout_watch(NodeTable::LayoutWatch::kOff);
}

} // namespace

void carry_layout_watch(const DOMDocument *source, DOMDocument *copy) {
    NodeTable *to = NodeTable::of_document(copy, true);
    if (!to) return;
    try {
        carry_watch(source, copy, to);
    } catch (...) {
        // The record is what spares the step a look at every target; without it the
        // copy's first step looks at them all, and the copy stands as made.
        to->set_layout_watch(NodeTable::LayoutWatch::kOff);
    }
}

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
