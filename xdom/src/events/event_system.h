// The document's event system, kept on the document node as user data "ZT-ES".
//
// Listeners are registered on nodes for an event type, an optional namespace, a priority
// and a group. Events are never delivered at once: the mutation events of a change are
// captured from the document's event hub (events/hub.h) into a queue, clients queue their
// own events for a target, and `dispatch_events` (run by `Xerces_FireQueuedEvents` at the
// end of every changing DOM operation) first completes the batch with the form events of
// the XFDL 6.0 namespace, then delivers it:
//   - priorities ascending across the whole path of the target, lowest first;
//   - within one priority, from the outermost ancestor to the target;
//   - among registrations of one node, type and priority, the later one first.
// A registration without namespace hears every namespace; one with a namespace only that
// namespace. Captured mutation events report the empty namespace and also reach
// registrations in the XML Events namespace.
//
// The event system also keeps the queue of user-data notifications on behalf of the node
// user-data handler, and can be disabled while whole-document work runs.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <xercesc/dom/DOM.hpp>

#include "events/hub.h"
#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

namespace tb::xdom {

inline constexpr const char16_t *kEventSystemKey = u"ZT-ES";

// The XFDL 6.0 namespace of the form events.
const std::u16string &xfdl60_namespace();

// The form events made from the captured mutation events.
namespace form_event {
inline constexpr const char16_t *ElementInserted = u"DOMElementInserted";
inline constexpr const char16_t *ElementRemoved = u"DOMElementRemoved";
inline constexpr const char16_t *ElementInsertedIntoDocument = u"DOMElementInsertedIntoDocument";
inline constexpr const char16_t *ElementRemovedFromDocument = u"DOMElementRemovedFromDocument";
inline constexpr const char16_t *NodeRemovedAfter = u"DOMNodeRemovedAfter";
inline constexpr const char16_t *NodeRemovedAfterFromDocument = u"DOMNodeRemovedAfterFromDocument";
inline constexpr const char16_t *XFDLValueChanged = u"DOMXFDLValueChanged";
} // namespace form_event

// One reference on an object (a node's wrapper, an event object), taken and given back
// with the holder: copies take their own reference. None holds nothing.
class HeldObject {
  public:
    HeldObject() = default;
    // Takes over one reference the caller already has.
    static HeldObject adopt(VQSObject object) {
        HeldObject h;
        h.object_ = object;
        return h;
    }
    HeldObject(const HeldObject &other);
    HeldObject(HeldObject &&other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    HeldObject &operator=(HeldObject other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~HeldObject();
    VQSObject get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    void reset() { *this = HeldObject(); }

  private:
    VQSObject object_ = nullptr;
};

// The arrivals in the document captured one after another ("DOMNodeInsertedIntoDocument":
// every node of an inserted subtree raises one, in document order), kept as one record of
// the queue instead of an event each: the node of each arrival, and the wrapper of those
// that had one when captured. The batch's completion puts the value changes they make
// among them (value entries, each holding its element's wrapper as a queued value event
// does); the delivery makes each entry's event in turn, as the queue would have held it.
//
// An entry is two words: the node's address carries the value mark in its low bit (a node
// lies aligned to a word), and the entries lie in blocks, so that a long run grows without
// copying itself into twice its room.
struct ArrivalRun {
    class Entry {
      public:
        Entry() = default;
        Entry(xercesc::DOMNode *node, HeldObject held, bool value)
            : held(std::move(held)), bits_(reinterpret_cast<uintptr_t>(node) | (value ? kValue : 0)) {}
        // The node; null once dropped (its tree was freed) or delivered.
        xercesc::DOMNode *node() const { return reinterpret_cast<xercesc::DOMNode *>(bits_ & ~kValue); }
        // A "DOMXFDLValueChanged" of the element, not an arrival.
        bool value() const { return (bits_ & kValue) != 0; }
        void drop() { bits_ = 0; }

        HeldObject held;

      private:
        static constexpr uintptr_t kValue = 1;
        static_assert(alignof(xercesc::DOMNode) > kValue);
        uintptr_t bits_ = 0;
    };
    std::deque<Entry> entries;
    // What the delivered entries' events held, let go of with the batch, as their events
    // would have been.
    std::vector<HeldObject> kept;
};

// One event of the queue. A captured mutation event has no namespace (it reads as the
// empty one); the removal events also carry where the removed node stood: its parent and
// its nearest element siblings, taken when the event was captured.
//
// Once the object system's node classes are running, an event holds the wrappers of its
// nodes from the moment it is queued (the `...Held` fields): a wrapper keeps its tree
// alive, so a listener that frees a node cannot leave a later event of the batch pointing
// at freed memory. The type text is the event's own copy.
struct SystemEvent {
    std::u16string type;
    std::optional<std::u16string> namespaceURI;
    xercesc::DOMNode *target = nullptr;
    xercesc::DOMNode *currentNode = nullptr;
    bool captured = false; // made from a mutation of the tree
    bool mutation = false; // a mutation event or a form event copied from one
    xercesc::DOMNode *relatedNode = nullptr;
    std::u16string prevValue, newValue, attrName;
    uint16_t attrChange = 0;
    bool dropped = false; // its target was freed before delivery
    bool after = false;   // parent and siblings below are recorded
    xercesc::DOMNode *parent = nullptr;
    xercesc::DOMNode *prevSibling = nullptr;
    xercesc::DOMNode *nextSibling = nullptr;
    HeldObject targetHeld, relatedHeld, parentHeld, prevSiblingHeld, nextSiblingHeld;
    // The event object that object-system listeners receive: the client's own for an
    // event it dispatched, else made at the first delivery to such a listener.
    HeldObject object;
    // A form event of this type that follows this one in the batch (an element's
    // "DOMElementInserted" after its "DOMNodeInserted", say) and that no registration
    // took when the batch was completed: it is copied from this event at delivery, when a
    // registration of its type is in force by then, and not at all otherwise.
    const std::u16string *formCopy = nullptr;
    // A run of arrivals standing for one event each (no target of its own); never given
    // to a listener.
    std::shared_ptr<ArrivalRun> arrivals;

    const std::u16string &ns() const;
};

// A registered listener. `handle_event` gives 0 or a status; it must not throw (what it
// throws is caught and counted as a failure).
class SystemListener {
  public:
    virtual ~SystemListener() = default;
    virtual TBStatus handle_event(SystemEvent &event) = 0;
    // What a removal names to find the registration: the listener itself, or the object
    // that an adapter stands for.
    virtual const void *identity() const { return this; }
    // Whether the listener has a direct form for value changes (value_changed), which
    // does what handle_event does for a "DOMXFDLValueChanged" event of the XFDL 6.0
    // namespace targeting the element.
    virtual bool hears_values_directly() const { return false; }
    // The direct form: the element, its wrapper, its document's wrapper, its XFDL type.
    virtual TBStatus value_changed(xercesc::DOMNode *, VQSObject, VQSObject, uint32_t) { return -1; }
};
using ListenerRef = std::shared_ptr<SystemListener>;

class DocumentEventSystem {
  public:
    using Queued = std::function<TBStatus()>;

    // Binds the event system to the document and captures node removals from the start,
    // whoever listens. May throw on memory exhaustion.
    explicit DocumentEventSystem(xercesc::DOMDocument *document);
    ~DocumentEventSystem();
    DocumentEventSystem(const DocumentEventSystem &) = delete;
    DocumentEventSystem &operator=(const DocumentEventSystem &) = delete;

    // Adds a registration (node, type and listener required; each call is a record of its
    // own). 0, or -1 for a missing argument.
    TBStatus add_listener(const xercesc::DOMNode *node, const char16_t *namespaceURI, const char16_t *type,
                          ListenerRef listener, int32_t priority, int32_t group);
    // Removes the first registration of the node and type that matches priority, listener,
    // group and namespace (no namespace equals the empty one). A registration whose
    // listener is running goes when its call returns. Nothing found: success.
    TBStatus remove_listener(const xercesc::DOMNode *node, const char16_t *namespaceURI, const char16_t *type,
                             const SystemListener *listener, int32_t priority, int32_t group);
    // The same, naming the listener by its identity (an adapted object).
    TBStatus remove_listener_by_identity(const xercesc::DOMNode *node, const char16_t *namespaceURI,
                                         const char16_t *type, const void *identity, int32_t priority,
                                         int32_t group);
    // Removes every registration (of the node, or of all nodes when none) matching the
    // non-zero ones of priority and group; both 0 is refused (-1).
    TBStatus remove_listeners(const xercesc::DOMNode *node, int32_t priority, int32_t group);
    // Drops every registration of a node whose wrapper is cleaned up, and the capture
    // they needed. A registration whose listener is running stays alive until its call
    // returns and is called no more.
    void node_deleted(const xercesc::DOMNode *node);
    int32_t create_group() { return nextGroup_++; }
    // A tree about to be freed (the node and everything below it): queued events and the
    // batch being delivered let go of its nodes, and events targeting them are dropped, so
    // no event is left pointing at freed memory.
    void node_released(const xercesc::DOMNode *root);
    // A tree taken out of the document that nobody holds, about to be freed: true when a
    // queued or in-delivery event targets a node of it, and the event system then frees it
    // itself once no batch is being delivered (the events of an inserted subtree's nodes
    // keep them without a wrapper each).
    bool defer_release(xercesc::DOMNode *root);

    // Queues a client's event for the target (nothing is delivered yet).
    TBStatus dispatch_event(xercesc::DOMNode *target, SystemEvent event);
    // Whether any registration, on any node, is of the type: an event of a type none has
    // is delivered to nobody.
    bool registered(const std::u16string &type) const { return registered_.contains(type); }
    // Whether events wait for delivery (a delivery would run listeners).
    bool has_queued_events() const { return !queue_.empty(); }
    // Delivers every queued event. Events queued meanwhile (also by listeners) wait for
    // the next call. A failing listener does not stop the batch: the rest is delivered
    // and the first failure is given.
    TBStatus dispatch_events();

    // User-data notifications: dropped while disabled.
    void queue_user_data_event(Queued e);
    TBStatus dispatch_user_data_events();

    // Disable: the capture stops; with `detachAll` false the capture of node removals
    // goes on (their events are delivered later). Enable resumes it. They do not nest.
    void disable(bool detachAll);
    void enable();
    bool disabled() const { return disabled_; }

    // A value written by Element_SetXFDLValue without the queue, when nothing but direct
    // value listeners would hear it. `begin_direct_value` is asked before the change: the
    // element either gets a new text (`insertion`, no child yet) or has its one text's
    // data changed (`text`). It answers true when the queue is empty, the change's events
    // are captured, and the only registrations on the element's path (and the text's) of
    // any type the change's events and its "DOMXFDLValueChanged" have are direct value
    // listeners of that form event: the capture then takes none of the change's events
    // until `end_direct_value`, which tells (true) whether the value event is due (its
    // change was seen, the element's children are not mixed, someone listens); then
    // `deliver_direct_value` calls those listeners in the order the queued delivery
    // would. Any other answer: the change goes through the queue as always.
    // For an insertion `quiet` tells whether the hub's listeners of the new text's events
    // on its path are only the capture and the insertion upkeep, which has nothing to do
    // for a new text: the caller may then link the text without raising its events
    // (mutate::insert_new_unheard) and tells the change by `direct_value_made`.
    bool begin_direct_value(xercesc::DOMNode *element, xercesc::DOMNode *text, bool insertion, bool *quiet);
    void direct_value_made() { directSeen_ = true; }
    bool end_direct_value();
    TBStatus deliver_direct_value(VQSObject elementWrapper, VQSObject documentWrapper, uint32_t xfdlType);

    // Registrations in force (tests and diagnostics).
    size_t registration_count() const;
    // Whether mutations of this type are captured now.
    bool captures(const std::u16string &type) const;

    // Called by the document's release: the hub goes with the document, so nothing is
    // withdrawn from it on deletion.
    void document_released() { documentGone_ = true; }

    // Makes a node's wrapper with one reference for the caller (null when it cannot).
    // Installed by the object-system side of the event model; without it queued events
    // keep their nodes only by address.
    using WrapperMaker = VQSObject (*)(const xercesc::DOMNode *node);
    static void set_wrapper_maker(WrapperMaker maker);
    static WrapperMaker wrapper_maker();
    // The object-system face of this event system (one reference kept until the event
    // system goes), made on demand by that side; null until then.
    VQSObject object() const { return object_.get(); }
    void set_object(HeldObject object) { object_ = std::move(object); }

  private:
    struct Record {
        int32_t priority;
        int32_t group;
        std::optional<std::u16string> namespaceURI;
        ListenerRef listener;
        bool running = false;
        bool removeAsked = false;
        bool removed = false;
        uint32_t slot = 0; // its place in its list's run of its priority (RecordList)
    };
    using RecordRef = std::shared_ptr<Record>;
    // A node's registrations of one type in delivery order: ascending priority, among equal
    // priorities the later registration first. The records of one priority are a run kept
    // in order of registration, so an addition is appended; a removal leaves an empty slot
    // (each record knows its slot), and a run is closed up once it holds more empty slots
    // than records. Most lists hold one priority, whose run lives in the list itself. A list
    // of many records asked for a group is given an index by group, kept from then on, so
    // that a removal by group visits only its records (a base node that every instance
    // tracker of a data model listens on holds one per binding, each tracker a group of its
    // own); a short list is searched. Every cost is constant or a logarithm of the list's
    // length, and a record costs its slot, as in a plain array.
    class RecordList {
        struct Run {
            int32_t priority = 0;
            uint32_t live = 0;
            std::vector<RecordRef> slots; // in order of registration, null where removed
        };
        struct Extra {
            std::vector<Run> runs; // ascending priority, when more than one priority
            std::unordered_multimap<int32_t, Record *> groups;
            bool indexed = false; // `groups` holds every record
        };
        // From this many records a query by group builds the index by group.
        static constexpr size_t kGroupIndexFrom = 32;

      public:
        RecordList() = default;
        RecordList(RecordList &&) noexcept = default;
        RecordList &operator=(RecordList &&) noexcept = default;

        class const_iterator {
          public:
            using value_type = RecordRef;
            using difference_type = std::ptrdiff_t;
            const_iterator() = default;
            const_iterator(const Run *run, const Run *runsEnd) : run_(run), end_(runsEnd) {
                if (run_ != end_) {
                    at_ = run_->slots.size();
                    settle();
                }
            }
            const RecordRef &operator*() const { return run_->slots[at_ - 1]; }
            const RecordRef *operator->() const { return &run_->slots[at_ - 1]; }
            const_iterator &operator++() {
                --at_;
                settle();
                return *this;
            }
            bool operator==(const const_iterator &o) const { return run_ == o.run_ && at_ == o.at_; }

          private:
            // Moves to the next filled slot (runs in ascending priority, each from its end).
            void settle() {
                for (;;) {
                    while (at_ > 0 && !run_->slots[at_ - 1]) --at_;
                    if (at_ > 0) return;
                    if (++run_ == end_) return;
                    at_ = run_->slots.size();
                }
            }
            const Run *run_ = nullptr;
            const Run *end_ = nullptr;
            size_t at_ = 0;
        };
        const_iterator begin() const { return const_iterator(runs_begin(), runs_end()); }
        const_iterator end() const { return const_iterator(runs_end(), runs_end()); }
        size_t size() const { return live_; }
        bool empty() const { return live_ == 0; }
        // Places the record before every record of its priority (throws when memory runs
        // out, and then holds what it held before).
        void insert(const RecordRef &record) {
            Run *run = run_for(record->priority);
            run->slots.push_back(record);
            record->slot = static_cast<uint32_t>(run->slots.size() - 1);
            if (extra_ && extra_->indexed) {
                try {
                    extra_->groups.emplace(record->group, record.get());
                } catch (...) {
                    // Without memory for it the index goes; a later query builds it again.
                    extra_->groups.clear();
                    extra_->indexed = false;
                }
            }
            ++run->live;
            ++live_;
        }
        // Takes the record out; how many went (0 or 1).
        size_t erase(const RecordRef &record) {
            Run *run = find_run(record->priority);
            if (!run || record->slot >= run->slots.size() || run->slots[record->slot] != record) return 0;
            if (extra_ && extra_->indexed) {
                auto [from, to] = extra_->groups.equal_range(record->group);
                for (auto at = from; at != to; ++at)
                    if (at->second == record.get()) {
                        extra_->groups.erase(at);
                        break;
                    }
            }
            run->slots[record->slot] = nullptr;
            --run->live;
            --live_;
            close_up(run);
            return 1;
        }
        // Calls f(record) for the records of the priority (any when 0) and of the group
        // (any when 0), in the list's order, until f answers false; f must not change the
        // list.
        template <class F> void each_of(int32_t priority, int32_t group, F f) const {
            if (group != 0 && live_ >= kGroupIndexFrom && index_groups()) {
                std::vector<const Record *> found;
                auto [from, to] = extra_->groups.equal_range(group);
                for (auto at = from; at != to; ++at)
                    if (priority == 0 || at->second->priority == priority) found.push_back(at->second);
                std::sort(found.begin(), found.end(), [](const Record *a, const Record *b) {
                    return a->priority != b->priority ? a->priority < b->priority : a->slot > b->slot;
                });
                for (const Record *r : found)
                    if (!f(find_run(r->priority)->slots[r->slot])) return;
                return;
            }
            const Run *from = runs_begin(), *to = runs_end();
            if (priority != 0) {
                from = find_run(priority);
                if (!from) return;
                to = from + 1;
            }
            for (const Run *run = from; run != to; ++run)
                for (size_t at = run->slots.size(); at-- > 0;) {
                    const RecordRef &r = run->slots[at];
                    if (r && (group == 0 || r->group == group) && !f(r)) return;
                }
        }

      private:
        bool many() const { return extra_ && !extra_->runs.empty(); }
        const Run *runs_begin() const { return many() ? extra_->runs.data() : &one_; }
        const Run *runs_end() const {
            return many() ? extra_->runs.data() + extra_->runs.size() : &one_ + (one_.slots.empty() ? 0 : 1);
        }
        const Run *find_run(int32_t priority) const {
            if (!many()) return !one_.slots.empty() && one_.priority == priority ? &one_ : nullptr;
            auto at = std::lower_bound(extra_->runs.begin(), extra_->runs.end(), priority,
                                       [](const Run &r, int32_t p) { return r.priority < p; });
            return at != extra_->runs.end() && at->priority == priority ? &*at : nullptr;
        }
        Run *find_run(int32_t priority) { return const_cast<Run *>(std::as_const(*this).find_run(priority)); }
        // The run of the priority, made when there is none (may throw, changing nothing
        // that a reader sees).
        Run *run_for(int32_t priority) {
            if (Run *run = find_run(priority)) return run;
            if (!many()) {
                if (one_.slots.empty()) {
                    one_.priority = priority;
                    return &one_;
                }
                if (!extra_) extra_ = std::make_unique<Extra>();
                extra_->runs.reserve(2);
                extra_->runs.push_back(std::move(one_));
                one_ = Run{};
            }
            auto &runs = extra_->runs;
            auto at = std::lower_bound(runs.begin(), runs.end(), priority,
                                       [](const Run &r, int32_t p) { return r.priority < p; });
            Run fresh;
            fresh.priority = priority;
            return &*runs.insert(at, std::move(fresh));
        }
        // Closes up a run holding more empty slots than records; drops an empty run.
        void close_up(Run *run) {
            if (run->live == 0) {
                if (many()) {
                    auto &runs = extra_->runs;
                    runs.erase(runs.begin() + (run - runs.data()));
                } else {
                    one_.slots = {};
                }
                if (live_ == 0) extra_.reset();
                return;
            }
            if (run->slots.size() - run->live <= run->live + 8) return;
            size_t to = 0;
            for (RecordRef &r : run->slots)
                if (r) {
                    r->slot = static_cast<uint32_t>(to);
                    run->slots[to++] = std::move(r);
                }
            run->slots.resize(to);
        }
        // Builds the index by group unless it is there; false without memory for it.
        bool index_groups() const {
            if (extra_ && extra_->indexed) return true;
            try {
                if (!extra_) extra_ = std::make_unique<Extra>();
                extra_->groups.reserve(live_);
                for (const RecordRef &r : *this) extra_->groups.emplace(r->group, r.get());
                extra_->indexed = true;
                return true;
            } catch (...) {
                if (extra_) extra_->groups.clear();
                return false;
            }
        }

        Run one_; // the run while the list holds one priority
        mutable std::unique_ptr<Extra> extra_;
        size_t live_ = 0;
    };
    // An event type with its hash worked out once, for the look-ups that ask every node of
    // a path for the same type (the direct value path's check).
    struct HashedType {
        const std::u16string *type;
        size_t hash;
        explicit HashedType(const std::u16string &t) : type(&t), hash(std::hash<std::u16string>{}(t)) {}
    };
    struct TypeHash {
        using is_transparent = void;
        size_t operator()(const std::u16string &t) const noexcept { return std::hash<std::u16string>{}(t); }
        size_t operator()(const HashedType &t) const noexcept { return t.hash; }
    };
    // Types compared as bytes (the library compares UTF-16 strings unit by unit): the same
    // answer. `same` also compares a registration's namespace on every direct write.
    struct TypeEqual {
        using is_transparent = void;
        static bool same(const std::u16string &a, const std::u16string &b) noexcept {
            return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
        }
        bool operator()(const std::u16string &a, const std::u16string &b) const noexcept { return same(a, b); }
        bool operator()(const HashedType &a, const std::u16string &b) const noexcept { return same(*a.type, b); }
        bool operator()(const std::u16string &a, const HashedType &b) const noexcept { return same(a, *b.type); }
    };
    using NodeEntry = std::unordered_map<std::u16string, RecordList, TypeHash, TypeEqual>;
    using CountKey = std::tuple<bool, std::u16string, std::u16string>; // has namespace, namespace, type
    using CountView = std::tuple<bool, std::u16string_view, std::u16string_view>;
    // Orders keys and views alike (each seen as a view), so that a count is found by a view
    // without copying its texts.
    struct CountLess {
        using is_transparent = void;
        static CountView view(const CountKey &k) { return {std::get<0>(k), std::get<1>(k), std::get<2>(k)}; }
        static const CountView &view(const CountView &v) { return v; }
        template <class A, class B> bool operator()(const A &a, const B &b) const { return view(a) < view(b); }
    };

    class Capture final : public EventListener {
      public:
        explicit Capture(DocumentEventSystem *owner) : owner_(owner) {}
        void handleEvent(Event &event) override;
        DocumentEventSystem *owner_;
    };

    void listener_added(const std::optional<std::u16string> &ns, const std::u16string &type);
    void listener_removed(const std::optional<std::u16string> &ns, const std::u16string &type);
    void subscribe(const std::u16string &type);
    void unsubscribe(const std::u16string &type);
    void hub_add(const std::u16string &type);
    void hub_remove(const std::u16string &type);
    void unlink(const xercesc::DOMNode *node, const std::u16string &type, const RecordRef &record);
    // Runs one registration's listener (its call, the running mark, a removal asked meanwhile).
    template <class Type, class Call>
    TBStatus run_registration(const xercesc::DOMNode *node, const Type &type, const RecordRef &r, Call &&call);
    // Lowers the count of the type's registrations by `count` (they left the registry).
    void forget_registrations(const std::u16string &type, size_t count);
    void capture(Event &event);
    void make_composite_events(std::list<SystemEvent> &batch);
    // Puts the form event that `at` stands for (its formCopy) after it, as the batch's
    // completion would have put it there, when a registration of its type is in force now.
    void copy_form_event_if_heard(std::list<SystemEvent> &batch, std::list<SystemEvent>::iterator at);
    TBStatus deliver(SystemEvent &event);
    // Completes a run of arrivals as the batch's completion would its events (the value
    // watch carried in and out), and delivers it entry by entry.
    void complete_arrivals(ArrivalRun &run, xercesc::DOMNode *&watch);
    TBStatus deliver_arrivals(ArrivalRun &run);

    xercesc::DOMDocument *document_;
    Capture capture_;
    std::unordered_map<const xercesc::DOMNode *, NodeEntry> registry_;
    // The registrations in the registry per event type, whatever their node: an event of a
    // type that none has is delivered to nobody, without walking its path.
    std::unordered_map<std::u16string, size_t> registered_;
    // The same counted by what a direct value change asks of them (begin_direct_value): the
    // registrations of a new text's events, of new data's events, and of value changes.
    size_t directKinds_[3] = {0, 0, 0};
    void count_direct_kinds(const std::u16string &type, size_t added, size_t removed);
    // Whether the capture subscribes to a new text's arrival and to new data.
    bool arrivalsSubscribed_ = false, dataSubscribed_ = false;
    std::map<CountKey, int32_t, CountLess> typeCounts_;
    // Types captured from the hub, with the number of pairs that need each.
    std::map<std::u16string, int32_t> subscribed_;
    std::list<SystemEvent> queue_;
    // The batches being delivered (nested dispatches stack).
    std::vector<std::list<SystemEvent> *> delivering_;
    // Trees whose release waits for the end of the delivery (defer_release).
    std::vector<xercesc::DOMNode *> deferred_;
    void release_deferred();
    std::vector<Queued> userData_;
    // The direct value change under way (begin_direct_value): while `muted_`, the capture
    // takes none of the change's events and notes the one that makes the value event.
    bool muted_ = false;
    bool directSeen_ = false;
    bool directInsertion_ = false;
    xercesc::DOMNode *directElement_ = nullptr;
    std::vector<std::pair<const xercesc::DOMNode *, RecordRef>> directRecords_;
    int32_t nextGroup_ = 1;
    bool disabled_ = false;
    bool active_ = true;
    bool removalDetached_ = false;
    bool documentGone_ = false;
    HeldObject object_;
};

// Makes the document's event system unless it has one. May throw on memory exhaustion.
DocumentEventSystem *event_system_of(xercesc::DOMDocument *document, bool create);

// Frees a node taken out of the tree that nobody holds (null, placed and wrapped nodes are
// left alone): a node with a wrapper is freed by its wrapper when that goes, and a tree an
// event waiting for delivery names a node of is freed by the event system after it.
void release_unheld(xercesc::DOMNode *node);

} // namespace tb::xdom
