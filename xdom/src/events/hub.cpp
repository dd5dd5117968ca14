// The flags word (kept in the document's node table) and the per-document event hub (kept
// as the document's user data).
#define XDOM_SOURCE "xdom/events/hub"
#include "events/hub.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "nodes/node_table.h"
#include "support/node_links.h"
#include "support/report.h"

using namespace xercesc;

namespace tb::xdom {
namespace {

// The private user-data key of the document's hub.
constexpr const char16_t *kHubKey = u"TamberlyEventHub";

// Deletes a document's hub when Xerces-C releases the document.
class HubOwner final : public DOMUserDataHandler {
  public:
    void handle(DOMOperationType operation, const XMLCh *, void *data, const DOMNode *src, DOMNode *) override {
        if (operation != NODE_DELETED) return;
        // The document's node table forgets the hub with it.
        if (src && src->getNodeType() == DOMNode::DOCUMENT_NODE)
            if (NodeTable *t = NodeTable::of_document(static_cast<const DOMDocument *>(src), false))
                if (t->hub() == data) t->set_hub(nullptr);
        delete static_cast<EventHub *>(data);
    }
};
HubOwner &hub_owner() {
    static HubOwner owner;
    return owner;
}

const DOMDocument *document_of(const DOMNode *node) {
    if (!node) return nullptr;
    if (node->getNodeType() == DOMNode::DOCUMENT_NODE) return static_cast<const DOMDocument *>(node);
    // From the link records: the library's getOwnerDocument costs a dynamic_cast.
    return links::owner_document(node);
}

} // namespace

// The flags word is the low half of the node's stored word, the type context the high half.

namespace {
uint64_t stored_word(const DOMNode *node) {
    const NodeTable *t = NodeTable::of(node, false);
    return t ? t->word(node) : 0;
}
// A change of the flags word, but of its cached XFDL type, is a change of the document.
void note_word_change(NodeTable &t, uint64_t old, uint64_t word) {
    if ((old ^ word) & ~static_cast<uint64_t>(XFDL_TYPE_FLAGS) & 0xFFFFFFFFu) t.flags_changed();
}
void store_word_in(NodeTable &t, const DOMNode *node, uint64_t word) { note_word_change(t, t.swap_word(node, word), word); }
// The stored word with new flags: a type context holds only beside the cached type it was
// derived with.
uint64_t with_flags(uint64_t was, uint32_t flags) {
    uint64_t context = was >> 32;
    if ((static_cast<uint32_t>(was) ^ flags) & XFDL_TYPE_FLAGS) context = 0;
    return context << 32 | flags;
}
void store_word(DOMNode *node, uint64_t word) {
    NodeTable *t = NodeTable::of(node, word != 0);
    if (!t) return;
    store_word_in(*t, node, word);
}
} // namespace

uint32_t get_xfdl_flags(const DOMNode *node) {
    if (!node) return 0;
    return static_cast<uint32_t>(stored_word(node));
}

void set_xfdl_flags(DOMNode *node, uint32_t flags) {
    if (!node) return;
    store_word(node, with_flags(stored_word(node), flags));
}

void set_given_xfdl_flags(DOMNode *node, uint32_t flags) {
    if (!node) return;
    set_xfdl_flags(node, flags);
    if (flags & XFDL_CONTROLLED_FLAG)
        if (NodeTable *t = NodeTable::of(node, false)) t->note_foreign_controlled();
    // A word given by a program may say the node is a controlled option, or no more.
    note_layout_change(node->getParentNode(), nullptr);
}

static_assert(NodeTable::kMarkedBit == XFDL_NO_TRANSMIT_FLAG, "the table keeps the no-transmit mark's nodes");
static_assert(NodeTable::kReadLayoutBits == (XFDL_READ_LAYOUT_ADDED_FLAG | XFDL_READ_LAYOUT_KEPT_FLAG),
              "the table notes the words of the read's layout");
static_assert(NodeTable::kClearingBits == (XFDL_DEFAULT_NODE | XFDL_CONTAINER_ONLY_FLAG),
              "the table counts the words whose bits a clearing reads");

uint32_t get_xfdl_flags_in(const NodeTable &table, const DOMNode *node) {
    return node ? static_cast<uint32_t>(table.word(node)) : 0;
}

void set_xfdl_flags_in(NodeTable &table, DOMNode *node, uint32_t flags) {
    if (!node) return;
    uint64_t word = 0;
    const uint64_t old = table.update_word(node, [&](uint64_t was) { return word = with_flags(was, flags); });
    note_word_change(table, old, word);
}

void set_xfdl_flags_and_context_in(NodeTable &table, DOMNode *node, uint32_t flags, uint32_t context) {
    if (node) store_word_in(table, node, static_cast<uint64_t>(context) << 32 | flags);
}

uint32_t get_type_context(const DOMNode *node) { return node ? static_cast<uint32_t>(stored_word(node) >> 32) : 0; }

void set_xfdl_flags_and_context(DOMNode *node, uint32_t flags, uint32_t context) {
    if (node) store_word(node, static_cast<uint64_t>(context) << 32 | flags);
}

void forget_xfdl_types(DOMNode *root, bool keepTypes) {
    if (!root) return;
    NodeTable *t = NodeTable::of(root, false);
    if (!t || t->size() == 0) return;
    // Every node of the subtree in document order, by parent and sibling links.
    for (DOMNode *n = root; n;) {
        const uint64_t old = t->word(n);
        uint64_t now = old & 0xFFFFFFFFu;
        if (!keepTypes) now &= ~static_cast<uint64_t>(XFDL_TYPE_FLAGS);
        if (now != old) t->set_word(n, now);
        if (DOMNode *c = n->getFirstChild()) {
            n = c;
            continue;
        }
        while (n != root && !n->getNextSibling()) n = links::parent(n);
        n = n == root ? nullptr : n->getNextSibling();
    }
}

DOMNode *event_parent(const DOMNode *node) {
    if (!node || node->getNodeType() == DOMNode::ATTRIBUTE_NODE) return nullptr;
    return links::parent(node);
}

EventHub *EventHub::of(const DOMNode *node, bool create) {
    const DOMDocument *doc = document_of(node);
    if (!doc) return nullptr;
    // The document's node table remembers the hub: reading it there costs a table look-up,
    // not a search of the document's user data behind the library's casts.
    NodeTable *table = NodeTable::of_document(doc, false);
    if (table)
        if (void *known = table->hub()) return static_cast<EventHub *>(known);
    auto *hub = static_cast<EventHub *>(doc->getUserData(kHubKey));
    if (hub || !create) {
        if (hub && table) table->set_hub(hub);
        return hub;
    }
    auto made = std::make_unique<EventHub>();
    const_cast<DOMDocument *>(doc)->setUserData(kHubKey, made.get(), &hub_owner());
    if (table) table->set_hub(made.get());
    return made.release();
}

void EventHub::add(const DOMNode *node, const char16_t *namespaceURI, const char16_t *type,
                   EventListener *listener, bool capture, EventGroup group) {
    if (!node || !type || !listener) return;
    std::u16string ns = namespaceURI ? namespaceURI : u"";
    EntryList &list = listeners_[node];
    for (const auto &e : list)
        if (!e->removed && e->listener == listener && e->capture == capture && e->type == type &&
            e->namespaceURI == ns && e->group == group)
            return;
    const std::u16string_view typeView(type);
    list.push_back(std::make_shared<Entry>(
        Entry{ns, std::u16string(typeView), std::hash<std::u16string_view>{}(typeView), listener, capture, group}));
    if (auto it = typeCounts_.find(typeView); it != typeCounts_.end())
        ++it->second;
    else
        typeCounts_.emplace(typeView, 1);
}

void EventHub::remove(const DOMNode *node, const char16_t *namespaceURI, const char16_t *type,
                      EventListener *listener, bool capture, EventGroup group) {
    if (!node || !type) return;
    auto it = listeners_.find(node);
    if (it == listeners_.end()) return;
    std::u16string ns = namespaceURI ? namespaceURI : u"";
    EntryList &list = it->second;
    for (auto e = list.begin(); e != list.end(); ++e) {
        Entry &x = **e;
        if (x.listener == listener && x.capture == capture && x.type == type && x.namespaceURI == ns &&
            x.group == group) {
            x.removed = true; // a dispatch that holds a snapshot skips it from now on
            if (--typeCounts_[x.type] == 0) typeCounts_.erase(x.type);
            list.erase(e);
            break;
        }
    }
    if (list.empty()) listeners_.erase(it);
}

void EventHub::forget(const DOMNode *node) {
    auto it = listeners_.find(node);
    if (it == listeners_.end()) return;
    for (auto &e : it->second) {
        e->removed = true;
        if (--typeCounts_[e->type] == 0) typeCounts_.erase(e->type);
    }
    listeners_.erase(it);
}

bool EventHub::listens(std::u16string_view type) const { return typeCounts_.find(type) != typeCounts_.end(); }

EventGroup EventHub::create_group() {
    groups_.push_back(std::make_unique<char>(0));
    return groups_.back().get();
}

size_t EventHub::listener_count() const {
    size_t n = 0;
    for (const auto &[node, list] : listeners_) n += list.size();
    return n;
}

void EventHub::invoke(const DOMNode *node, Event &event, bool captureListeners) {
    auto it = listeners_.find(node);
    if (it == listeners_.end()) return;
    // A snapshot: listeners added during the dispatch at this node are not called; ones
    // removed during it are skipped. An entry's phase, type and namespace never change,
    // so only the entries that take this event are copied (most often a few, kept in
    // place).
    // The type's hash is worked out once for the node's entries: most entries of a node
    // that many types are heard on (the document) differ from the event by it.
    const size_t typeHash = std::hash<std::u16string_view>{}(event.type);
    auto takes = [&](const Entry &e) {
        if (e.capture != captureListeners || e.typeHash != typeHash || e.type != event.type) return false;
        return e.namespaceURI.empty() || e.namespaceURI == event.namespaceURI;
    };
    InPlaceList<std::shared_ptr<Entry>, 8> taking;
    for (const auto &e : it->second)
        if (takes(*e)) taking.push_back(e);
    for (const auto &e : taking.all()) {
        if (e->removed) continue;
        try {
            e->listener->handleEvent(event);
        } catch (...) {
            XDOM_CALL(kLocXercesSide, 0);
        }
    }
}

void EventPath::take(DOMNode *from) {
    nodes_.clear();
    for (DOMNode *p = from; p; p = event_parent(p)) nodes_.push_back(p);
}

bool EventHub::dispatch(DOMNode *target, Event &event) {
    if (!target) return true;
    EventPath up;
    up.take(event_parent(target));
    return dispatch(target, event, up.all());
}

bool EventHub::dispatch(DOMNode *target, Event &event, std::span<DOMNode *const> path) {
    if (!target) return true;
    event.target = target;
    event.stopped = false;
    event.phase = kCapturingPhase;
    for (auto it = path.rbegin(); it != path.rend() && !event.stopped; ++it) {
        event.currentTarget = *it;
        invoke(*it, event, true);
    }
    if (!event.stopped) {
        event.phase = kAtTarget;
        event.currentTarget = target;
        invoke(target, event, false);
    }
    if (event.bubbles) {
        event.phase = kBubblingPhase;
        for (auto it = path.begin(); it != path.end() && !event.stopped; ++it) {
            event.currentTarget = *it;
            invoke(*it, event, false);
        }
    }
    event.currentTarget = nullptr;
    event.phase = 0;
    return !event.defaultPrevented;
}

bool dispatch_event(DOMNode *target, Event &event) {
    EventHub *hub = EventHub::of(target, false);
    if (!hub || !hub->listens(event.type)) return true;
    return hub->dispatch(target, event);
}

} // namespace tb::xdom
