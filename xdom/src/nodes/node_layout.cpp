// The layout white space of written forms: inserting and removing nodes together with
// the indentation around them, and laying out a subtree. A document whose flags word
// carries the no-white-space bit gets plain insertions and removals.
#define XDOM_SOURCE "xdom/nodes/node_layout"

#include <string>
#include <vector>

#include "events/event_system.h"
#include "events/hub.h"
#include "events/mutation.h"
#include "forms/name_rule.h"
#include "nodes/node_common.h"
#include "nodes/node_table.h"
#include "forms/form_helpers.h"
#include "nodes/xerces_node.h"
#include "support/node_links.h"

using namespace xercesc;

namespace tb::xdom {
namespace {

constexpr int32_t kLocAppendChildWithWS = 3407;
constexpr int32_t kLocInsertBeforeWithWS = 3408;
constexpr int32_t kLocRemoveChildWithWS = 3409;
constexpr int32_t kLocFormatChildNodes = 3410;
// XFDL 6.0: forms of earlier versions indent with tabs.
constexpr int32_t kFirstSpaceIndentedVersion = kSpaceIndentVersion;
constexpr int32_t kSpacesPerLevel = 3;

bool layout_off(DOMNode *node) {
    DOMDocument *doc = nodes::document_of(node);
    return doc && (get_xfdl_flags(doc) & XFDL_DOCUMENT_NO_WHITESPACE_FLAG) != 0;
}

bool is_text(const DOMNode *n) { return n && n->getNodeType() == DOMNode::TEXT_NODE; }
bool ignorable(const DOMNode *n) { return is_text(n) && Xerces_IsIgnorableWhitespaceNode(n) == 0; }

DOMText *new_text(DOMNode *near, const std::u16string &text) {
    return nodes::document_of(near)->createTextNode(text.c_str());
}

// Whether white space is data in `n`: by its own xml:space, else as at its place.
bool space_preserved_in(const DOMNode *n, bool preservedAbove) {
    const XmlSpace own = Xerces_OwnXmlSpace(n);
    return own == XmlSpace::kUnset ? preservedAbove : own == XmlSpace::kPreserve;
}

} // namespace

std::u16string indentation(int32_t depth, int32_t version) {
    std::u16string s(1, u'\n');
    if (depth < 0) depth = 0;
    if (version != 0 && version < kFirstSpaceIndentedVersion) s.append(static_cast<size_t>(depth), u'\t');
    else s.append(static_cast<size_t>(depth) * kSpacesPerLevel, u' ');
    return s;
}

int32_t layout_depth(const DOMNode *node) {
    int32_t n = 0;
    // By the nodes' own links: the library's getParentNode casts at every step.
    for (const DOMNode *p = node ? links::parent(node) : nullptr; p; p = links::parent(p)) ++n;
    return n - 1;
}

TBStatus VQS_XercesNode_FormatChildNodes(DOMNode *element, int32_t depth, int32_t version, bool preservedAbove) {
    if (!element) {
        XDOM_INVALID(kLocFormatChildNodes);
        return -1;
    }
    // The element's children, and below each element, comment or instruction among them its
    // own children, each node's event fired once its own layout is done. An explicit stack
    // of the nodes on the way down keeps the walk off the call stack. White space is data
    // in an element that holds text and under xml:space="preserve": such an element's
    // content, and everything below it, is left as it is.
    struct Frame {
        DOMNode *node;
        int32_t depth;
        bool preserved;   // under xml:space="preserve"
        DOMNode *next;    // the next child to lay out
        DOMNode *current; // the child whose own layout is under way, or none
        std::u16string open, close;
    };
    TBStatus st = guarded(kLocFormatChildNodes, [&]() -> TBStatus {
        std::vector<Frame> stack;
        auto push = [&](DOMNode *n, int32_t d, bool preservedHere) {
            const bool preserved = space_preserved_in(n, preservedHere);
            Frame f{n, d, preserved, nullptr, nullptr, {}, {}};
            if (!preserved && !Xerces_HoldsText(n)) f.next = n->getFirstChild();
            if (f.next) {
                f.open = indentation(d + 1, version);
                f.close = indentation(d, version);
            }
            stack.push_back(std::move(f));
        };
        push(element, depth, preservedAbove);
        while (!stack.empty()) {
            Frame &f = stack.back();
            if (DOMNode *done = f.current) {
                f.current = nullptr;
                if (f.node->getLastChild() == done) mutate::append_child(f.node, new_text(done, f.close));
            }
            DOMNode *c = f.next;
            if (!c) {
                DOMNode *finished = f.node;
                stack.pop_back();
                if (stack.empty()) break; // the element's own event follows below
                if (TBStatus fired = nodes::fire(finished, kLocFormatChildNodes); fired != 0) {
                    XDOM_CALL(kLocFormatChildNodes, fired);
                    return fired;
                }
                continue;
            }
            f.next = c->getNextSibling();
            switch (c->getNodeType()) {
            case DOMNode::TEXT_NODE:
                if (ignorable(c)) mutate::set_node_value(c, (f.next ? f.open : f.close).c_str());
                break;
            case DOMNode::ELEMENT_NODE:
            case DOMNode::COMMENT_NODE:
            case DOMNode::PROCESSING_INSTRUCTION_NODE: {
                if (!ignorable(c->getPreviousSibling())) mutate::insert_before(f.node, new_text(c, f.open), c);
                f.current = c;
                push(c, f.depth + 1, f.preserved);
                break;
            }
            default:
                break;
            }
        }
        return 0;
    });
    if (st != 0) return st;
    return nodes::fire(element, kLocFormatChildNodes);
}

TBStatus VQS_XercesNode_InsertBeforeWithWS(DOMNode *parent, DOMNode *newChild, DOMNode *refChild,
                                           int32_t keepLayout, DOMNode **out) {
    if (out) *out = nullptr;
    if (!parent || !newChild || !refChild) {
        XDOM_INVALID(kLocInsertBeforeWithWS);
        return -1;
    }
    DOMNode *inserted = nullptr;
    bool plain = false;
    TBStatus st = guarded(kLocInsertBeforeWithWS, [&]() -> TBStatus {
        // Judged before the layout text goes in, so that a refusal changes nothing.
        mutate::check_insert_before(parent, newChild, refChild);
        if (layout_off(parent)) {
            plain = true;
            inserted = mutate::insert_before(parent, newChild, refChild);
            return 0;
        }
        int32_t version = Xerces_FindXFDLVersion(newChild);
        if (is_text(newChild)) {
            XDOM_CALL(kLocInsertBeforeWithWS, -1);
            return -1;
        }
        int32_t depth = layout_depth(refChild);
        // Content that goes into an element that holds text is left as it is, as the
        // content of such an element is.
        if (keepLayout == 0 && !Xerces_HoldsText(parent)) {
            TBStatus inner = VQS_XercesNode_FormatChildNodes(newChild, depth, version, Xerces_IsSpacePreserved(parent));
            if (inner != 0) {
                XDOM_CALL(kLocInsertBeforeWithWS, 0);
                return -1;
            }
        }
        // Where white space is data, the child goes in as it is.
        if (!Xerces_TakesLayout(parent)) {
            inserted = mutate::insert_before(parent, newChild, refChild);
            return 0;
        }
        const std::u16string indent = indentation(depth, version);
        if (is_text(refChild)) {
            if (Xerces_IsWhitespaceText(refChild) == 0)
                mutate::insert_before(parent, new_text(parent, indent), refChild);
            inserted = mutate::insert_before(parent, newChild, refChild);
        } else {
            if (!ignorable(refChild->getPreviousSibling()))
                mutate::insert_before(parent, new_text(parent, indent), refChild);
            inserted = mutate::insert_before(parent, newChild, refChild);
            mutate::insert_before(parent, new_text(parent, indent), refChild);
        }
        return 0;
    });
    if (st != 0) return st;
    if (out) *out = inserted;
    if (plain) return 0;
    return nodes::fire(parent, kLocInsertBeforeWithWS);
}

int32_t VQS_XercesNode_InsertBeforeWithWSMethod(VQSObject node, VQSObject newChild, VQSObject refChild,
                                                int32_t keepLayout, VQSObject *out) {
    if (out) *out = nullptr;
    if (!node || !newChild || !refChild) {
        XDOM_INVALID(kLocInsertBeforeWithWS);
        return -1;
    }
    DOMNode *p = nodes::self(node, kLocInsertBeforeWithWS);
    if (!p) return -1;
    DOMNode *n = nullptr, *r = nullptr, *result = nullptr;
    TBStatus st = nodes::unwrap(newChild, &n, kLocInsertBeforeWithWS);
    if (st == 0) st = nodes::unwrap(refChild, &r, kLocInsertBeforeWithWS);
    if (st == 0) st = VQS_XercesNode_InsertBeforeWithWS(p, n, r, keepLayout, &result);
    if (st != 0) return st;
    if (!out) return 0;
    return guarded(kLocInsertBeforeWithWS,
                   [&]() -> TBStatus { return nodes::wrap(result, out, kLocInsertBeforeWithWS); });
}

int32_t VQS_XercesNode_RemoveChildWithWS(VQSObject node, VQSObject oldChild, VQSObject *out) {
    if (out) *out = nullptr;
    if (!node || !oldChild) {
        XDOM_INVALID(kLocRemoveChildWithWS);
        return -1;
    }
    DOMNode *p = nodes::self(node, kLocRemoveChildWithWS);
    if (!p) return -1;
    DOMNode *c = nullptr;
    TBStatus st = nodes::unwrap(oldChild, &c, kLocRemoveChildWithWS);
    if (st != 0) return st;
    if (!c) {
        XDOM_INVALID(kLocRemoveChildWithWS);
        return -1;
    }
    bool plain = false;
    DOMNode *removed = nullptr;
    st = guarded(kLocRemoveChildWithWS, [&]() -> TBStatus {
        // Judged before the layout text goes, so that a refusal changes nothing.
        if (c->getParentNode() == p) names::check_first_elements(p, nullptr, nullptr, c);
        if (layout_off(p)) {
            plain = true;
            removed = mutate::remove_child(p, c);
            return 0;
        }
        // The indentation before the child, and when the child was the first thing in
        // the parent, the line break before the parent's end tag as well. A child that is
        // not the parent's is left to the removal below to refuse.
        if (c->getParentNode() == p && Xerces_TakesLayout(p)) {
            DOMNode *w = c->getPreviousSibling();
            if (ignorable(w)) {
                bool wasFirst = w->getPreviousSibling() == nullptr;
                release_unheld(mutate::remove_child(p, w));
                if (wasFirst) {
                    DOMNode *x = c->getNextSibling();
                    if (x && p->getLastChild() == x && ignorable(x)) release_unheld(mutate::remove_child(p, x));
                }
            }
        }
        removed = mutate::remove_child(p, c);
        return 0;
    });
    if (st != 0) return st;
    if (out) {
        st = guarded(kLocRemoveChildWithWS,
                     [&]() -> TBStatus { return nodes::wrap(removed, out, kLocRemoveChildWithWS); });
        if (st != 0) return st;
    }
    if (plain) return 0;
    return nodes::fire(p, kLocRemoveChildWithWS);
}

int32_t VQS_XercesNode_AppendChildWithWSMethod(VQSObject node, VQSObject newChild, int32_t keepLayout,
                                               VQSObject *out) {
    if (out) *out = nullptr;
    if (!node || !newChild) {
        XDOM_INVALID(kLocAppendChildWithWS);
        return -1;
    }
    DOMNode *p = nodes::self(node, kLocAppendChildWithWS);
    if (!p) return -1;
    DOMNode *n = nullptr, *result = nullptr;
    TBStatus st = nodes::unwrap(newChild, &n, kLocAppendChildWithWS);
    // An option appended to an item goes where the form node's setter puts one, also where
    // white space is data (Xerces_OptionLayoutInItem): every door that makes an option places
    // it alike.
    if (st == 0)
        st = VQS_XercesNode_AppendChildWithWS(p, n, keepLayout != 0, &result, Xerces_OptionLayoutInItem(p, n));
    if (st != 0) {
        if (!names::pass_refusal(kLocAppendChildWithWS)) XDOM_CALL(kLocAppendChildWithWS, st);
        return st;
    }
    if (out) {
        st = guarded(kLocAppendChildWithWS,
                     [&]() -> TBStatus { return nodes::wrap(result, out, kLocAppendChildWithWS); });
        if (st != 0) return st;
    }
    return nodes::fire(p, kLocAppendChildWithWS);
}

} // namespace tb::xdom
