// What the module adds to Xerces-C's nodes without patching the library: a flags word on
// every node (kept in its document's node table, nodes/node_table.h) and, per document, an event hub that gives every
// node of the document W3C event listeners (with namespaces and groups) and dispatches
// events through the capture, target and bubble phases.
#pragma once

#include <cstdint>
#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <xercesc/dom/DOM.hpp>

namespace tb::xdom {

// ---- flags word ----

// Bits of the flags word (the library never reads them).
enum : uint32_t {
    XFDL_NO_TRANSMIT_FLAG = 0x1,
    XFDL_NO_TRANSMIT_CONTROLLED_FLAG = 0x2,
    XFDL_CONTROLLED_COMPUTED_FLAG = 0x4,
    XFDL_CONTROLLED_FLAG = 0x8,
    // On a text of white space the read placed beside its run-time options where white
    // space is data: ADDED, a text the read made (a save leaves it out again); KEPT, the
    // file's own text before which the read put them (a save writes it). See
    // c14n/xfdl6_writer.cpp (read_layout) and works/controlled.cpp.
    XFDL_READ_LAYOUT_ADDED_FLAG = 0x10,
    XFDL_READ_LAYOUT_KEPT_FLAG = 0x20,
    XFDL_DEFAULT_NODE = 0x800,
    XFDL_EXPLICITLY_MARKED_FLAG = 0x1000,
    // Left out itself, but written as the container of something that is transmitted.
    XFDL_CONTAINER_ONLY_FLAG = 0x2000,
    XFDL_DOCUMENT_NO_WHITESPACE_FLAG = 0x100000,
    XFDL_FORM_FLAG = 0x80000000u,
    XFDL_PAGE_FLAG = 0x40000000u,
    XFDL_ITEM_FLAG = 0x20000000u,
    XFDL_OPTION_FLAG = 0x10000000u,
    XFDL_ARRAY_FLAG = 0x08000000u,
    XFDL_ELEMENT_FLAG = 0x04000000u,
    XFDL_TYPE_FLAGS = 0xFC000000u
};

// The node's flags word (0 when never written); a null node reads 0.
uint32_t get_xfdl_flags(const xercesc::DOMNode *node);
// Writes the node's flags word (its record in the document's node table). May throw
// std::bad_alloc when memory runs out.
void set_xfdl_flags(xercesc::DOMNode *node, uint32_t flags);
// set_xfdl_flags for a word the rules did not compute (a program's, or another node's
// copied): a "controlled" answer in it makes the document's clearings read every word.
void set_given_xfdl_flags(xercesc::DOMNode *node, uint32_t flags);
// The same reading and writing through the node table of the node's document, already
// found: for a walk that reads and writes the flags of many nodes of one document, which
// finds the table once.
class NodeTable;
uint32_t get_xfdl_flags_in(const NodeTable &table, const xercesc::DOMNode *node);
void set_xfdl_flags_in(NodeTable &table, xercesc::DOMNode *node, uint32_t flags);
void set_xfdl_flags_and_context_in(NodeTable &table, xercesc::DOMNode *node, uint32_t flags, uint32_t context);
// Beside the flags word every node keeps a type context: what its descendants' XFDL types
// follow from (see nodes/xerces_element_forms.cpp); 0 when none is known. Writing a flags
// word whose cached XFDL type differs from the stored one forgets the context.
uint32_t get_type_context(const xercesc::DOMNode *node);
void set_xfdl_flags_and_context(xercesc::DOMNode *node, uint32_t flags, uint32_t context);
// The type context's half of the word also records whether an element lies in an XFDL
// namespace, once that is known: kContextNamespaceKnown, and kContextNamespaceXfdl for
// yes. It is filled where an element's type and context are settled (from its parent's
// record when both share one namespace string) or where the namespace test first asks,
// and goes wherever the context goes: a rename forgets the contexts of the renamed
// subtree, so the fact is never stale (only a rename gives an element another namespace;
// a clone or an imported copy is a new node without a record).
// (kContextKnown: the node's type context is known; nodes/xerces_element_forms.cpp says
// what the other context bits mean.)
inline constexpr uint32_t kContextKnown = 0x1;
inline constexpr uint32_t kContextNamespaceKnown = 0x20;
inline constexpr uint32_t kContextNamespaceXfdl = 0x40;
inline constexpr uint32_t kContextNamespaceBits = kContextNamespaceKnown | kContextNamespaceXfdl;
inline constexpr uint32_t namespace_bits(bool xfdl) {
    return kContextNamespaceKnown | (xfdl ? kContextNamespaceXfdl : 0u);
}
// The namespace fact of an element's stored word: 1 in an XFDL namespace, 0 not, -1 not known.
inline int namespace_fact(uint64_t word) {
    const auto context = static_cast<uint32_t>(word >> 32);
    return (context & kContextNamespaceKnown) ? ((context & kContextNamespaceXfdl) ? 1 : 0) : -1;
}
// Forgets the cached XFDL types and type contexts of the node and everything below it
// (a loop: no depth deepens the stack), for a subtree that moved or whose names changed;
// with `keepTypes` only the contexts (a subtree that left its parent keeps its types, as
// they were, until it is inserted again).
void forget_xfdl_types(xercesc::DOMNode *root, bool keepTypes);

// ---- events ----

enum : uint16_t { kCapturingPhase = 1, kAtTarget = 2, kBubblingPhase = 3 };
// Kinds of attribute change of a mutation event.
enum : uint16_t { kModification = 1, kAddition = 2, kRemoval = 3 };
// The namespace of the XML Events standard, the mutation events' namespace.
inline constexpr const char16_t *kXmlEventsNamespace = u"http://www.w3.org/2001/xml-events";

// The nine mutation event types.
namespace mutation_type {
inline constexpr const char16_t *SubtreeModified = u"DOMSubtreeModified";
inline constexpr const char16_t *NodeInserted = u"DOMNodeInserted";
inline constexpr const char16_t *NodeRemoved = u"DOMNodeRemoved";
inline constexpr const char16_t *NodeRemovedFromDocument = u"DOMNodeRemovedFromDocument";
inline constexpr const char16_t *NodeInsertedIntoDocument = u"DOMNodeInsertedIntoDocument";
inline constexpr const char16_t *AttrModified = u"DOMAttrModified";
inline constexpr const char16_t *CharacterDataModified = u"DOMCharacterDataModified";
inline constexpr const char16_t *ElementNameChanged = u"DOMElementNameChanged";
inline constexpr const char16_t *AttributeNameChanged = u"DOMAttributeNameChanged";
} // namespace mutation_type

// The same types as views, for the comparisons of an event's type on every event's path:
// their lengths are known where they are compared, and the types' lengths differ but for
// two, so most comparisons end at the lengths.
namespace mutation_view {
inline constexpr std::u16string_view SubtreeModified = mutation_type::SubtreeModified;
inline constexpr std::u16string_view NodeInserted = mutation_type::NodeInserted;
inline constexpr std::u16string_view NodeRemoved = mutation_type::NodeRemoved;
inline constexpr std::u16string_view NodeRemovedFromDocument = mutation_type::NodeRemovedFromDocument;
inline constexpr std::u16string_view NodeInsertedIntoDocument = mutation_type::NodeInsertedIntoDocument;
inline constexpr std::u16string_view AttrModified = mutation_type::AttrModified;
inline constexpr std::u16string_view CharacterDataModified = mutation_type::CharacterDataModified;
} // namespace mutation_view

// An event as the hub dispatches it. Mutation events fill the mutation fields, name
// events also the previous name; `custom` carries the module's own event object.
struct Event {
    std::u16string type;
    std::u16string namespaceURI = kXmlEventsNamespace;
    bool bubbles = false;
    bool cancelable = false;
    xercesc::DOMNode *target = nullptr;
    xercesc::DOMNode *currentTarget = nullptr;
    uint16_t phase = 0;
    bool stopped = false;
    bool defaultPrevented = false;
    xercesc::DOMNode *relatedNode = nullptr;
    std::u16string prevValue, newValue, attrName;
    uint16_t attrChange = 0;
    std::u16string prevNamespaceURI, prevNodeName;
    void *custom = nullptr;

    void stopPropagation() { stopped = true; }
    void preventDefault() {
        if (cancelable) defaultPrevented = true;
    }
};

// A listener: one operation. It must not throw; the hub catches what it throws and
// registers an error (location 99) instead.
class EventListener {
  public:
    virtual ~EventListener() = default;
    virtual void handleEvent(Event &event) = 0;
    // Whether the listener only keeps the module's wrappers and marks in step with the
    // tree (the insertion/removal upkeep), and so has nothing to do for a new text.
    virtual bool keeps_wrappers_only() const { return false; }
};

// A listener group (made by the document's hub); null is the default group.
using EventGroup = const void *;

// The per-document hub. Listeners are kept per node; a node's listeners stay until they
// are removed or the node is forgotten (released) or the document is released.
class EventHub {
  public:
    // The hub of the node's document (the node itself when it is a document); made on
    // first use when `create` is set. Null when the node has no document or none exists.
    static EventHub *of(const xercesc::DOMNode *node, bool create);

    // Adds a listener (no effect when the same registration exists). A listener added
    // without a namespace hears the type in every namespace; one added with a namespace
    // hears only events of that namespace.
    void add(const xercesc::DOMNode *node, const char16_t *namespaceURI, const char16_t *type,
             EventListener *listener, bool capture, EventGroup group = nullptr);
    void remove(const xercesc::DOMNode *node, const char16_t *namespaceURI, const char16_t *type,
                EventListener *listener, bool capture, EventGroup group = nullptr);
    // Drops every listener of a node that is being released.
    void forget(const xercesc::DOMNode *node);
    // Whether any listener for that type exists (dispatch can be skipped otherwise).
    bool listens(std::u16string_view type) const;
    // A new group of this document.
    EventGroup create_group();
    // Dispatches through capture (root to parent of the target), target and, when the
    // event bubbles, bubble phases. Returns false when a listener prevented the default.
    bool dispatch(xercesc::DOMNode *target, Event &event);
    // The same along a path the caller has taken: the target's event ancestors, nearest
    // first (as event_parent gives them), as they are now.
    bool dispatch(xercesc::DOMNode *target, Event &event, std::span<xercesc::DOMNode *const> ancestors);

    size_t listener_count() const;
    // Whether a listener for which `own` answers false hears one of the types on one of
    // the nodes (the listeners of those nodes alone; no phase or namespace is told apart).
    template <class Own>
    bool heard_on(std::span<xercesc::DOMNode *const> nodes, std::span<const std::u16string_view> types, Own &&own) const {
        for (const xercesc::DOMNode *n : nodes) {
            auto it = listeners_.find(n);
            if (it == listeners_.end()) continue;
            for (const auto &e : it->second) {
                if (e->removed || own(e->listener)) continue;
                for (std::u16string_view t : types)
                    if (e->type == t) return true;
            }
        }
        return false;
    }

  private:
    struct Entry {
        std::u16string namespaceURI; // empty: the listener takes any namespace
        std::u16string type;
        size_t typeHash; // of `type`: a node's entries of other types are passed over by it
        EventListener *listener;
        bool capture;
        EventGroup group;
        bool removed = false;
    };
    using EntryList = std::vector<std::shared_ptr<Entry>>;
    void invoke(const xercesc::DOMNode *node, Event &event, bool captureListeners);

    std::unordered_map<const xercesc::DOMNode *, EntryList> listeners_;
    // Looked up by views too: a mutation asks for its type on every change.
    struct TypeHash {
        using is_transparent = void;
        size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>{}(s); }
    };
    std::unordered_map<std::u16string, int32_t, TypeHash, std::equal_to<>> typeCounts_;
    std::vector<std::unique_ptr<char>> groups_;
};

// Dispatches an event at a node through its document's hub: nothing happens (true) when
// the document has no hub or no listener of the type.
bool dispatch_event(xercesc::DOMNode *target, Event &event);

// The parent in event propagation: the parent node; for an attribute, none (attribute
// changes are dispatched at their element).
xercesc::DOMNode *event_parent(const xercesc::DOMNode *node);

// A short list kept in place: the first N entries need no allocation, more move to the heap.
template <typename T, size_t N>
class InPlaceList {
  public:
    void push_back(T value) {
        if (size_ < near_.size()) {
            near_[size_] = std::move(value);
        } else {
            if (far_.empty()) far_.assign(near_.begin(), near_.end());
            far_.push_back(std::move(value));
        }
        ++size_;
    }
    void clear() {
        size_ = 0;
        far_.clear();
    }
    std::span<const T> all() const {
        return far_.empty() ? std::span<const T>(near_.data(), size_) : std::span<const T>(far_);
    }

  private:
    std::array<T, N> near_{};
    std::vector<T> far_;
    size_t size_ = 0;
};

// A node and its event ancestors, nearest first. A form's tree is shallow, so they
// mostly fit in place.
class EventPath {
  public:
    // Takes `from` (none: an empty path) and its event ancestors.
    void take(xercesc::DOMNode *from);
    std::span<xercesc::DOMNode *const> all() const { return nodes_.all(); }

  private:
    InPlaceList<xercesc::DOMNode *, 32> nodes_;
};

} // namespace tb::xdom
