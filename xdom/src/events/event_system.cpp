// The document's event system: registrations, capture of mutation events, the form
// events made from them, and delivery in priority order over the target's path.
#define XDOM_SOURCE "xdom/events/event_system"
#include "events/event_system.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <span>

#include "bridge/wrapper_links.h"
#include "nodes/node_table.h"
#include "support/element_pool.h"
#include "support/node_links.h"
#include "support/report.h"
#include "tamberly/xfdl_namespace.h"

using namespace xercesc;

namespace tb::xdom {
namespace {

constexpr int32_t kLocAdd = 6004;
constexpr int32_t kLocRemoveAll = 6026;
constexpr int32_t kLocDispatchQueued = 6006;
constexpr int32_t kLocDispatchEvent = 6344;
constexpr int32_t kLocUserData = 6348;

namespace mt = mutation_type;
namespace mv = mutation_view;
namespace fe = form_event;

// Deletes the event system when Xerces-C releases the document.
class EventSystemOwner final : public DOMUserDataHandler {
  public:
    void handle(DOMOperationType operation, const XMLCh *, void *data, const DOMNode *src, DOMNode *) override {
        if (operation != NODE_DELETED) return;
        // The document's node table forgets the event system with it.
        if (src && src->getNodeType() == DOMNode::DOCUMENT_NODE)
            if (NodeTable *t = NodeTable::of_document(static_cast<const DOMDocument *>(src), false))
                if (t->event_system() == data) t->set_event_system(nullptr);
        auto *es = static_cast<DocumentEventSystem *>(data);
        es->document_released();
        delete es;
    }
};
EventSystemOwner &owner() {
    static EventSystemOwner o;
    return o;
}

const std::u16string kEmpty;

// One row of the form events: its type and the mutation types it is made from.
struct CompositeRow {
    const char16_t *type;
    std::vector<const char16_t *> underlying;
};
const std::vector<CompositeRow> &composite_rows() {
    static const std::vector<CompositeRow> rows = {
        {fe::ElementInserted, {mt::NodeInserted}},
        {fe::ElementRemoved, {mt::NodeRemoved}},
        {fe::ElementInsertedIntoDocument, {mt::NodeInsertedIntoDocument}},
        {fe::ElementRemovedFromDocument, {mt::NodeRemovedFromDocument}},
        {fe::NodeRemovedAfter, {mt::NodeRemoved}},
        {fe::NodeRemovedAfterFromDocument, {mt::NodeRemovedFromDocument}},
        {fe::XFDLValueChanged, {mt::NodeRemovedFromDocument, mt::NodeInsertedIntoDocument, mt::CharacterDataModified}},
    };
    return rows;
}

// The form-event row of a (namespace, type) pair: equal types, and the XFDL 6.0
// namespace when a namespace is given.
const CompositeRow *lookup_composite(const std::optional<std::u16string> &ns, const std::u16string &type) {
    for (const CompositeRow &row : composite_rows())
        if (type == row.type && (!ns || *ns == xfdl60_namespace())) return &row;
    return nullptr;
}

bool same_namespace(const std::optional<std::u16string> &a, const char16_t *b) {
    return (a ? *a : kEmpty) == (b ? std::u16string(b) : kEmpty);
}

// A pair whose events the hub raises: no namespace or the XML Events one.
bool hub_namespace(const std::optional<std::u16string> &ns) { return !ns || *ns == kXmlEventsNamespace; }

bool is_element(const DOMNode *n) { return n && n->getNodeType() == DOMNode::ELEMENT_NODE; }
bool is_text(const DOMNode *n) { return n && n->getNodeType() == DOMNode::TEXT_NODE; }

DOMNode *path_parent(const DOMNode *n) {
    if (!n) return nullptr;
    if (n->getNodeType() == DOMNode::ATTRIBUTE_NODE) return static_cast<const DOMAttr *>(n)->getOwnerElement();
    return links::parent(n);
}

DOMNode *nearest_element_ancestor(const DOMNode *n) {
    for (DOMNode *p = path_parent(n); p; p = path_parent(p))
        if (is_element(p)) return p;
    return nullptr;
}

// The parent of a text node for the value watch: the parent recorded when it was
// removed, else its current one; only an element counts.
DOMNode *text_parent_element(const SystemEvent &e) {
    if (!is_text(e.target)) return nullptr;
    DOMNode *p = e.after && e.parent ? e.parent : links::parent(e.target);
    return is_element(p) ? p : nullptr;
}

// Whether a captured event's target waits without its wrapper being made: an arrival in the
// document, or a change of a text's data in an element's content, of a node that has none.
bool kept_by_address(const Event &event) {
    const DOMNode *n = event.target;
    if (event.type == mv::CharacterDataModified) {
        if (!is_text(n) || !is_element(links::parent(n))) return false;
    } else if (event.type != mv::NodeInsertedIntoDocument) {
        return false;
    }
    return !linked_wrapper(n);
}

// Children of mixed node types. None, or all of the first child's type: false.
bool has_mixed_children(const DOMNode *p) {
    const DOMNode *first = p->getFirstChild();
    if (!first) return false;
    for (const DOMNode *c = first->getNextSibling(); c; c = c->getNextSibling())
        if (c->getNodeType() != first->getNodeType()) return true;
    return false;
}

DOMNode *element_sibling(DOMNode *n, bool previous) {
    for (DOMNode *s = previous ? n->getPreviousSibling() : n->getNextSibling(); s;
         s = previous ? s->getPreviousSibling() : s->getNextSibling())
        if (is_element(s)) return s;
    return nullptr;
}

} // namespace

const std::u16string &xfdl60_namespace() {
    static const std::u16string ns = [] {
        std::string s = std::string(TB_NAMESPACE_BASE_URI) + "/XFDL/6.0";
        return std::u16string(s.begin(), s.end());
    }();
    return ns;
}

const std::u16string &SystemEvent::ns() const { return namespaceURI ? *namespaceURI : kEmpty; }

HeldObject::HeldObject(const HeldObject &other) : object_(other.object_) {
    if (object_ && VQSObject_AddRef(object_) != 0) object_ = nullptr;
}

HeldObject::~HeldObject() {
    if (object_) VQSObject_ReleaseRef(object_);
}

namespace {
std::atomic<DocumentEventSystem::WrapperMaker> g_wrapperMaker{nullptr};

// The wrapper of a node, held (none when no maker is installed or it cannot make one).
HeldObject hold(const DOMNode *node) {
    DocumentEventSystem::WrapperMaker maker = g_wrapperMaker.load();
    if (!node || !maker) return HeldObject();
    return HeldObject::adopt(maker(node));
}
} // namespace

void DocumentEventSystem::set_wrapper_maker(WrapperMaker maker) { g_wrapperMaker.store(maker); }
DocumentEventSystem::WrapperMaker DocumentEventSystem::wrapper_maker() { return g_wrapperMaker.load(); }

// ---- life ----

DocumentEventSystem::DocumentEventSystem(DOMDocument *document) : document_(document), capture_(this) {
    // Node removals are captured for the whole life of the document, whoever listens.
    listener_added(std::nullopt, mt::NodeRemoved);
}

DocumentEventSystem::~DocumentEventSystem() {
    // The capture listener is withdrawn from the hub before it goes, unless the hub goes
    // with the document being released.
    if (!documentGone_) {
        for (const auto &[type, n] : subscribed_)
            if (active_ || (type == mv::NodeRemoved && !removalDetached_)) hub_remove(type);
    }
    capture_.owner_ = nullptr;
}

// ---- capture ----

void DocumentEventSystem::hub_add(const std::u16string &type) {
    EventHub *hub = EventHub::of(document_, true);
    if (!hub) return;
    hub->add(document_, nullptr, type.c_str(), &capture_, true);
    hub->add(document_, nullptr, type.c_str(), &capture_, false);
}

void DocumentEventSystem::hub_remove(const std::u16string &type) {
    EventHub *hub = EventHub::of(document_, false);
    if (!hub) return;
    hub->remove(document_, nullptr, type.c_str(), &capture_, true);
    hub->remove(document_, nullptr, type.c_str(), &capture_, false);
}

void DocumentEventSystem::subscribe(const std::u16string &type) {
    if (++subscribed_[type] == 1 && active_) hub_add(type);
    if (type == mv::NodeInsertedIntoDocument) arrivalsSubscribed_ = true;
    if (type == mv::CharacterDataModified) dataSubscribed_ = true;
}

void DocumentEventSystem::unsubscribe(const std::u16string &type) {
    auto it = subscribed_.find(type);
    if (it == subscribed_.end()) return;
    if (--it->second == 0) {
        if (active_ || (type == mv::NodeRemoved && !removalDetached_)) hub_remove(type);
        subscribed_.erase(it);
        if (type == mv::NodeInsertedIntoDocument) arrivalsSubscribed_ = false;
        if (type == mv::CharacterDataModified) dataSubscribed_ = false;
    }
}

void DocumentEventSystem::listener_added(const std::optional<std::u16string> &ns, const std::u16string &type) {
    // Counted per namespace and type, so that a namespaced first registration does not
    // decide the capture of the type for registrations without namespace. A count that
    // exists is found without copying the key's texts.
    const CountView view{ns.has_value(), ns ? std::u16string_view(*ns) : std::u16string_view(), type};
    if (auto it = typeCounts_.find(view); it != typeCounts_.end()) {
        if (++it->second != 1) return;
    } else {
        typeCounts_.emplace(CountKey{ns.has_value(), ns.value_or(kEmpty), type}, 1);
    }
    if (const CompositeRow *row = lookup_composite(ns, type)) {
        for (const char16_t *u : row->underlying) listener_added(std::nullopt, u);
    } else if (hub_namespace(ns)) {
        subscribe(type);
    }
}

void DocumentEventSystem::listener_removed(const std::optional<std::u16string> &ns, const std::u16string &type) {
    const CountView view{ns.has_value(), ns ? std::u16string_view(*ns) : std::u16string_view(), type};
    auto it = typeCounts_.find(view);
    if (it == typeCounts_.end()) return;
    if (--it->second > 0) return;
    typeCounts_.erase(it);
    if (const CompositeRow *row = lookup_composite(ns, type)) {
        for (const char16_t *u : row->underlying) listener_removed(std::nullopt, u);
    } else if (hub_namespace(ns)) {
        unsubscribe(type);
    }
}

bool DocumentEventSystem::captures(const std::u16string &type) const {
    auto it = subscribed_.find(type);
    if (it == subscribed_.end() || it->second <= 0) return false;
    return active_ || (type == mv::NodeRemoved && !removalDetached_);
}

void DocumentEventSystem::Capture::handleEvent(Event &event) {
    if (owner_) owner_->capture(event);
}

void DocumentEventSystem::capture(Event &event) {
    // Subscribed for both phases: the capture (or at-target) call is kept, the bubbling
    // one dropped, so each mutation is queued once.
    if (event.phase == kBubblingPhase || !event.target) return;
    if (muted_) {
        // A direct value change: its events reach no registration, and the one that makes
        // the value event is noted instead of queued.
        if (directInsertion_) {
            if (event.type == mv::NodeInsertedIntoDocument) {
                directSeen_ = directSeen_ || (is_text(event.target) && links::parent(event.target) == directElement_);
                return;
            }
            if (event.type == mv::NodeInserted || event.type == mv::SubtreeModified) return;
        } else {
            if (event.type == mv::CharacterDataModified) {
                directSeen_ = directSeen_ || nearest_element_ancestor(event.target) == directElement_;
                return;
            }
            if (event.type == mv::SubtreeModified) return;
        }
    }
    if (event.type == mv::NodeInsertedIntoDocument && !event.relatedNode && event.prevValue.empty() &&
        event.newValue.empty() && event.attrName.empty() && event.attrChange == 0) {
        // An arrival joins the run of arrivals that ends the queue, or starts one: an
        // inserted subtree is one record, not an event of some 300 bytes a node.
        if (queue_.empty() || !queue_.back().arrivals) {
            SystemEvent run;
            run.type = event.type;
            run.captured = true;
            run.mutation = true;
            run.arrivals = std::make_shared<ArrivalRun>();
            queue_.push_back(std::move(run));
        }
        // The node is kept by address unless it has a wrapper (see below).
        queue_.back().arrivals->entries.emplace_back(
            event.target, linked_wrapper(event.target) ? hold(event.target) : HeldObject(), false);
        return;
    }
    SystemEvent e;
    e.type = event.type;
    e.target = event.target;
    e.captured = true;
    e.relatedNode = event.relatedNode;
    e.prevValue = event.prevValue;
    e.newValue = event.newValue;
    e.attrName = event.attrName;
    e.attrChange = event.attrChange;
    e.mutation = true;
    if (event.type == mv::NodeRemoved || event.type == mv::NodeRemovedFromDocument) {
        // Where the node stands now, before it is taken out.
        e.after = true;
        e.parent = path_parent(event.target);
        if (event.target->getNodeType() != DOMNode::ATTRIBUTE_NODE) {
            e.prevSibling = element_sibling(event.target, true);
            e.nextSibling = element_sibling(event.target, false);
        }
    }
    // The event keeps its nodes from now on, whatever listeners do before its delivery.
    // An arrival in the document is raised for every node of an inserted subtree, and a
    // wrapper made for each would stay with its tree for the tree's life (a copied page of a
    // thousand fields made some 6,000); so would one for every text of an element whose data
    // a compute writes: such a node without a wrapper is kept by address, and a tree taken
    // out of the document meanwhile waits for the batch (defer_release); one whose wrapper
    // ends drops its events (node_released). A listener that reads the event's target gets
    // its wrapper made then. The text of an attribute's value is held, as is every other
    // target: Xerces-C frees those texts itself when the value is replaced.
    if (!kept_by_address(event)) e.targetHeld = hold(e.target);
    e.relatedHeld = hold(e.relatedNode);
    e.parentHeld = hold(e.parent);
    e.prevSiblingHeld = hold(e.prevSibling);
    e.nextSiblingHeld = hold(e.nextSibling);
    queue_.push_back(std::move(e));
}

// ---- registrations ----

TBStatus DocumentEventSystem::add_listener(const DOMNode *node, const char16_t *namespaceURI, const char16_t *type,
                                           ListenerRef listener, int32_t priority, int32_t group) {
    if (!node || !type || !listener) {
        XDOM_INVALID(kLocAdd);
        return -1;
    }
    auto record = std::make_shared<Record>();
    record->priority = priority;
    record->group = group;
    if (namespaceURI) record->namespaceURI = std::u16string(namespaceURI);
    record->listener = std::move(listener);
    // The type's text is made once for the look-ups below.
    const std::u16string typeText(type);
    // Before the first record of equal or greater priority: among equals the later first.
    registry_[node][typeText].insert(record);
    ++registered_[typeText];
    count_direct_kinds(typeText, 1, 0);
    listener_added(record->namespaceURI, typeText);
    return 0;
}

void DocumentEventSystem::unlink(const DOMNode *node, const std::u16string &type, const RecordRef &record) {
    record->removed = true;
    auto n = registry_.find(node);
    if (n == registry_.end()) return;
    auto t = n->second.find(type);
    if (t == n->second.end()) return;
    forget_registrations(type, t->second.erase(record));
}

void DocumentEventSystem::forget_registrations(const std::u16string &type, size_t count) {
    if (count == 0) return;
    auto it = registered_.find(type);
    if (it == registered_.end()) return;
    count_direct_kinds(type, 0, std::min(count, it->second));
    if (it->second <= count)
        registered_.erase(it);
    else
        it->second -= count;
}

void DocumentEventSystem::count_direct_kinds(const std::u16string &type, size_t added, size_t removed) {
    const bool arrival = type == mv::NodeInserted || type == mv::NodeInsertedIntoDocument;
    const bool subtree = type == mv::SubtreeModified;
    const bool data = type == mv::CharacterDataModified;
    const bool value = type == fe::XFDLValueChanged;
    for (auto [counted, kind] : {std::pair{arrival || subtree, 0}, std::pair{data || subtree, 1}, std::pair{value, 2}})
        if (counted) directKinds_[kind] = directKinds_[kind] + added - removed;
}

TBStatus DocumentEventSystem::remove_listener(const DOMNode *node, const char16_t *namespaceURI, const char16_t *type,
                                              const SystemListener *listener, int32_t priority, int32_t group) {
    return remove_listener_by_identity(node, namespaceURI, type, listener ? listener->identity() : nullptr, priority,
                                       group);
}

TBStatus DocumentEventSystem::remove_listener_by_identity(const DOMNode *node, const char16_t *namespaceURI,
                                                          const char16_t *type, const void *identity,
                                                          int32_t priority, int32_t group) {
    if (!node || !type) return 0;
    auto n = registry_.find(node);
    if (n == registry_.end()) return 0;
    auto t = n->second.find(type);
    if (t == n->second.end()) return 0;
    // The first of the records of that priority (and group, when one is named) that matches.
    RecordRef found;
    t->second.each_of(priority, group, [&](const RecordRef &r) {
        if (r->priority != priority || r->listener->identity() != identity || r->group != group ||
            !same_namespace(r->namespaceURI, namespaceURI))
            return true;
        found = r;
        return false;
    });
    if (found) {
        if (found->running) found->removeAsked = true; // goes when its call returns
        else unlink(node, type, found);
    }
    // Removing never ends the capture of the type: only a node's cleanup lowers counts.
    return 0;
}

TBStatus DocumentEventSystem::remove_listeners(const DOMNode *node, int32_t priority, int32_t group) {
    if (priority == 0 && group == 0) {
        XDOM_INVALID(kLocRemoveAll);
        return -1;
    }
    std::vector<std::pair<const DOMNode *, NodeEntry *>> nodes;
    if (node) {
        auto n = registry_.find(node);
        if (n != registry_.end()) nodes.emplace_back(n->first, &n->second);
    } else {
        for (auto &[k, v] : registry_) nodes.emplace_back(k, &v);
    }
    for (auto &[k, entry] : nodes) {
        for (auto &[type, list] : *entry) {
            // Only the records of the group or priority named are visited, taken first:
            // the removals change the list.
            std::vector<RecordRef> matching;
            list.each_of(priority, group, [&](const RecordRef &r) {
                matching.push_back(r);
                return true;
            });
            for (const RecordRef &r : matching) {
                if (r->running)
                    r->removeAsked = true;
                else
                    unlink(k, type, r);
            }
        }
    }
    return 0;
}

void DocumentEventSystem::node_deleted(const DOMNode *node) {
    auto n = registry_.find(node);
    if (n == registry_.end()) return;
    NodeEntry entry = std::move(n->second);
    registry_.erase(n);
    for (auto &[type, list] : entry) {
        forget_registrations(type, list.size());
        for (const RecordRef &r : list) {
            // A running record stays alive in its delivery until its call returns and is
            // called no more.
            r->removed = true;
            listener_removed(r->namespaceURI, type);
        }
    }
}

void DocumentEventSystem::node_released(const DOMNode *root) {
    if (!root) return;
    auto inside = [root](const DOMNode *n) {
        for (; n; n = path_parent(n))
            if (n == root) return true;
        return false;
    };
    auto clear = [&](DOMNode *&n) {
        if (n && inside(n)) n = nullptr;
    };
    auto scrub = [&](std::list<SystemEvent> &events) {
        for (SystemEvent &e : events) {
            if (e.arrivals) {
                for (ArrivalRun::Entry &entry : e.arrivals->entries)
                    if (entry.node() && inside(entry.node())) entry.drop();
                continue;
            }
            if (e.dropped) continue;
            if (inside(e.target)) {
                e.dropped = true;
                e.target = nullptr;
            }
            clear(e.parent);
            clear(e.prevSibling);
            clear(e.nextSibling);
            clear(e.relatedNode);
            clear(e.currentNode);
        }
    };
    scrub(queue_);
    for (std::list<SystemEvent> *batch : delivering_) scrub(*batch);
}

bool DocumentEventSystem::defer_release(DOMNode *root) {
    if (!root) return false;
    auto inside = [root](const DOMNode *n) {
        for (; n; n = path_parent(n))
            if (n == root) return true;
        return false;
    };
    auto targets = [&](const std::list<SystemEvent> &events) {
        for (const SystemEvent &e : events) {
            if (e.arrivals) {
                for (const ArrivalRun::Entry &entry : e.arrivals->entries)
                    if (entry.node() && !entry.held && inside(entry.node())) return true;
            } else if (!e.dropped && !e.targetHeld && inside(e.target)) {
                return true;
            }
        }
        return false;
    };
    bool pending = targets(queue_);
    for (const std::list<SystemEvent> *batch : delivering_) pending = pending || targets(*batch);
    if (pending) deferred_.push_back(root);
    return pending;
}

void DocumentEventSystem::release_deferred() {
    std::vector<DOMNode *> trees;
    trees.swap(deferred_);
    for (DOMNode *root : trees) {
        // Placed again, or given a wrapper meanwhile: the tree or the wrapper frees it.
        if (root->getParentNode() || root->getUserData(kWrapperKey)) continue;
        if (defer_release(root)) continue; // events queued meanwhile still name it
        node_released(root);
        forget_released(root);
        release_detached(root);
    }
}

size_t DocumentEventSystem::registration_count() const {
    size_t count = 0;
    for (const auto &[node, entry] : registry_)
        for (const auto &[type, list] : entry) count += list.size();
    return count;
}

// ---- queue and delivery ----

TBStatus DocumentEventSystem::dispatch_event(DOMNode *target, SystemEvent event) {
    if (!target || event.type.empty()) {
        XDOM_INVALID(kLocDispatchEvent);
        return -1;
    }
    event.target = target;
    if (!event.targetHeld) event.targetHeld = hold(target);
    queue_.push_back(std::move(event));
    return 0;
}

void DocumentEventSystem::make_composite_events(std::list<SystemEvent> &batch) {
    DOMNode *watch = nullptr;
    // Ends the watch on an element: its value changed unless its children are mixed.
    auto end_watch = [&](std::list<SystemEvent>::iterator before) {
        if (!has_mixed_children(watch)) {
            SystemEvent v;
            v.type = fe::XFDLValueChanged;
            v.namespaceURI = xfdl60_namespace();
            v.target = watch;
            v.targetHeld = hold(watch);
            batch.insert(before, std::move(v));
        }
        watch = nullptr;
    };
    // The copy of an element's mutation event as a form event follows it. A copy of a type
    // that no registration has now is not made here: the event carries its type, and the
    // delivery makes the copy in its place should a registration of the type be added
    // before its turn (copy_form_event_if_heard). Most batches have many such events
    // (every element of an inserted subtree gives one) and no listener of them.
    static const std::u16string kFormCopies[] = {fe::ElementRemoved, fe::ElementRemovedFromDocument,
                                                 fe::ElementInserted, fe::ElementInsertedIntoDocument};
    auto copy_after = [&](std::list<SystemEvent>::iterator at, const std::u16string &type) {
        if (!registered_.contains(type)) {
            at->formCopy = &type;
            return at;
        }
        SystemEvent c = *at;
        c.type = type;
        c.namespaceURI = xfdl60_namespace();
        c.captured = false;
        c.object.reset(); // the copy gets an event object of its own
        return batch.insert(std::next(at), std::move(c));
    };
    for (auto it = batch.begin(); it != batch.end();) {
        if (it->arrivals) {
            complete_arrivals(*it->arrivals, watch);
            ++it;
            continue;
        }
        if (it->dropped) {
            ++it;
            continue;
        }
        DOMNode *t = it->target;
        // A view of the type: a branch that renames the event reads it no more.
        const std::u16string_view type = it->type;
        if (watch) {
            if (type == mv::NodeInsertedIntoDocument || type == mv::NodeRemovedFromDocument) {
                DOMNode *p = text_parent_element(*it);
                if (p == watch) {
                    ++it;
                    continue;
                }
                end_watch(it);
                if (p) {
                    watch = p;
                    ++it;
                    continue;
                }
            } else if (type == mv::CharacterDataModified) {
                DOMNode *a = nearest_element_ancestor(t);
                if (a == watch) {
                    ++it;
                    continue;
                }
                end_watch(it);
                if (a) {
                    watch = a;
                    ++it;
                    continue;
                }
            } else {
                end_watch(it);
            }
        }
        auto last = it;
        if (type == mv::NodeRemoved) {
            it->type = fe::NodeRemovedAfter;
            it->namespaceURI = xfdl60_namespace();
            if (is_element(t)) last = copy_after(it, kFormCopies[0]);
        } else if (type == mv::NodeRemovedFromDocument) {
            it->type = fe::NodeRemovedAfterFromDocument;
            it->namespaceURI = xfdl60_namespace();
            if (is_element(t)) last = copy_after(it, kFormCopies[1]);
            else if (DOMNode *p = text_parent_element(*it)) watch = p;
        } else if (type == mv::NodeInserted) {
            if (is_element(t)) last = copy_after(it, kFormCopies[2]);
        } else if (type == mv::NodeInsertedIntoDocument) {
            if (is_element(t)) last = copy_after(it, kFormCopies[3]);
            else if (DOMNode *p = text_parent_element(*it)) watch = p;
        } else if (type == mv::CharacterDataModified) {
            watch = nearest_element_ancestor(t);
        }
        it = std::next(last);
    }
    if (watch) end_watch(batch.end());
}

void DocumentEventSystem::complete_arrivals(ArrivalRun &run, DOMNode *&watch) {
    // The completion's watch over the arrivals' events, entry by entry: a text arriving
    // under an element watches it; the first arrival elsewhere ends the watch with the
    // element's value change before it, unless its children are mixed. The form copies of
    // the element arrivals are made at delivery, when their type is heard then. Each entry
    // leaves the run as it joins the completed one, so that the two together hold no more
    // than the run and its value changes.
    std::deque<ArrivalRun::Entry> completed;
    try {
        while (!run.entries.empty()) {
            ArrivalRun::Entry &entry = run.entries.front();
            if (DOMNode *n = entry.node()) {
                DOMNode *p = is_text(n) && is_element(links::parent(n)) ? links::parent(n) : nullptr;
                if (watch && p != watch) {
                    if (!has_mixed_children(watch)) completed.emplace_back(watch, hold(watch), true);
                    watch = nullptr;
                }
                if (p) watch = p;
            }
            completed.push_back(std::move(entry));
            run.entries.pop_front();
        }
    } catch (...) {
        // What was completed goes back before the rest, so that no arrival is lost.
        while (!completed.empty()) {
            run.entries.push_front(std::move(completed.back()));
            completed.pop_back();
        }
        throw;
    }
    run.entries.swap(completed);
}

TBStatus DocumentEventSystem::deliver_arrivals(ArrivalRun &run) {
    static const std::u16string kArrival = mt::NodeInsertedIntoDocument,
                                kElementArrival = fe::ElementInsertedIntoDocument, kValue = fe::XFDLValueChanged;
    // The entry's event (and its form copy) stand in a batch of their own while they are
    // delivered, where a tree freed by a listener is let go of.
    std::list<SystemEvent> current;
    delivering_.push_back(&current);
    struct Pop {
        std::vector<std::list<SystemEvent> *> &stack;
        ~Pop() { stack.pop_back(); }
    } pop{delivering_};
    auto keep = [&run](HeldObject &h) {
        if (h) run.kept.push_back(std::move(h));
    };
    TBStatus first = 0;
    for (ArrivalRun::Entry &entry : run.entries) {
        DOMNode *n = entry.node();
        const bool value = entry.value();
        // A delivered entry lets go of its node: only what is still to come keeps a tree.
        entry.drop();
        if (!n) continue;
        const bool element = !value && is_element(n);
        // Nobody registered for the event nor for its form copy: the delivery would call
        // no one.
        if (value ? !registered_.contains(kValue)
                  : !registered_.contains(kArrival) && !(element && registered_.contains(kElementArrival))) {
            keep(entry.held);
            continue;
        }
        SystemEvent &e = current.emplace_back();
        e.target = n;
        e.targetHeld = std::move(entry.held);
        if (value) {
            e.type = kValue;
            e.namespaceURI = xfdl60_namespace();
        } else {
            e.type = kArrival;
            e.captured = true;
            e.mutation = true;
        }
        TBStatus st = deliver(e);
        if (st != 0 && first == 0) first = st;
        // An element's arrival is followed by its form copy when that type is heard now.
        if (element && registered_.contains(kElementArrival)) {
            SystemEvent &c = current.emplace_back(e);
            c.type = kElementArrival;
            c.namespaceURI = xfdl60_namespace();
            c.captured = false;
            c.currentNode = nullptr;
            c.object.reset(); // the copy gets an event object of its own
            st = deliver(c);
            if (st != 0 && first == 0) first = st;
        }
        for (SystemEvent &done : current) {
            keep(done.targetHeld);
            keep(done.object);
        }
        current.clear();
    }
    return first;
}

void DocumentEventSystem::copy_form_event_if_heard(std::list<SystemEvent> &batch,
                                                   std::list<SystemEvent>::iterator at) {
    const std::u16string *type = at->formCopy;
    if (!type || !registered_.contains(*type)) return;
    at->formCopy = nullptr;
    SystemEvent c = *at;
    c.type = *type;
    c.namespaceURI = xfdl60_namespace();
    c.captured = false;
    c.currentNode = nullptr;
    c.object.reset(); // the copy gets an event object of its own
    batch.insert(std::next(at), std::move(c));
}

// Runs one registration's listener through `call`. The registration is marked running
// meanwhile: a removal asked during the call waits for its end and then unlinks the
// registration from `node`'s `type`. An exception is recorded as a failed call.
template <class Type, class Call>
TBStatus DocumentEventSystem::run_registration(const DOMNode *node, const Type &type, const RecordRef &r, Call &&call) {
    const bool wasRunning = r->running;
    r->running = true;
    TBStatus st = -1;
    try {
        st = call();
    } catch (...) {
        XDOM_CALL(kLocXercesSide, 0);
    }
    r->running = wasRunning;
    if (r->removeAsked && !r->running && !r->removed) {
        r->removeAsked = false;
        unlink(node, type, r);
    }
    return st;
}

TBStatus DocumentEventSystem::deliver(SystemEvent &event) {
    // The path from the outermost ancestor to the target; a removed node's path runs
    // through the parent it had.
    if (event.dropped || !event.target) return 0;
    // Nobody registered for the type: the delivery would call no one.
    if (!registered_.contains(event.type)) return 0;
    std::vector<DOMNode *> path{event.target};
    if (event.after && event.parent) path.push_back(event.parent);
    for (DOMNode *p = path_parent(path.back()); p; p = path_parent(p)) path.push_back(p);
    std::reverse(path.begin(), path.end());

    std::vector<int32_t> priorities;
    for (DOMNode *n : path) {
        auto e = registry_.find(n);
        if (e == registry_.end()) continue;
        auto t = e->second.find(event.type);
        if (t == e->second.end()) continue;
        for (const RecordRef &r : t->second) priorities.push_back(r->priority);
    }
    std::sort(priorities.begin(), priorities.end());
    priorities.erase(std::unique(priorities.begin(), priorities.end()), priorities.end());
    TBStatus first = 0;
    for (int32_t p : priorities) {
        for (DOMNode *n : path) {
            auto e = registry_.find(n);
            if (e == registry_.end()) continue;
            auto t = e->second.find(event.type);
            if (t == e->second.end()) continue;
            // Registrations added during this delivery wait for the next event; removed
            // ones are skipped.
            std::vector<RecordRef> records;
            t->second.each_of(p, 0, [&](const RecordRef &r) {
                if (r->priority == p) records.push_back(r);
                return true;
            });
            for (const RecordRef &r : records) {
                if (r->removed || event.dropped) continue;
                if (r->namespaceURI && *r->namespaceURI != event.ns() &&
                    !(event.ns().empty() && *r->namespaceURI == kXmlEventsNamespace))
                    continue;
                event.currentNode = n;
                const TBStatus st = run_registration(n, event.type, r, [&] { return r->listener->handle_event(event); });
                if (st != 0 && first == 0) first = st;
            }
        }
    }
    event.currentNode = nullptr;
    return first;
}

// ---- direct value changes ----

bool DocumentEventSystem::begin_direct_value(DOMNode *element, DOMNode *text, bool insertion, bool *quiet) {
    *quiet = false;
    if (muted_ || !active_ || disabled_ || !queue_.empty() || !element) return false;
    static const std::u16string kInserted = mt::NodeInserted, kIntoDocument = mt::NodeInsertedIntoDocument,
                                kSubtree = mt::SubtreeModified, kData = mt::CharacterDataModified,
                                kValue = fe::XFDLValueChanged;
    // Without the capture of the change the queued path makes no value event either
    // (captures() of those types, kept as flags).
    if (!(insertion ? arrivalsSubscribed_ : dataSubscribed_)) return false;
    // The element's path, outermost first, and the text below it.
    DOMNode *path[65];
    size_t depth = 0;
    for (DOMNode *n = element; n; n = path_parent(n)) {
        if (depth == std::size(path) - 1) return false;
        path[depth++] = n;
    }
    std::reverse(path, path + depth);
    // The types of the change's own events: any registration on the path that takes one
    // would be called by the queued delivery.
    const std::u16string *types[3];
    size_t typeCount = 0;
    static const std::u16string *const kInsertionTypes[] = {&kInserted, &kIntoDocument, &kSubtree};
    static const std::u16string *const kDataTypes[] = {&kData, &kSubtree};
    if (directKinds_[insertion ? 0 : 1] != 0)
        for (const std::u16string *t : insertion ? std::span<const std::u16string *const>(kInsertionTypes)
                                                 : std::span<const std::u16string *const>(kDataTypes))
            if (registered_.contains(*t)) types[typeCount++] = t;
    const bool values = directKinds_[2] != 0;
    directRecords_.clear();
    if (typeCount != 0 || values) {
        static const HashedType kValueType(kValue);
        const std::u16string &ns = xfdl60_namespace();
        for (size_t i = 0; i <= depth; ++i) {
            const DOMNode *n = i < depth ? path[i] : text;
            if (!n) continue;
            auto e = registry_.find(n);
            if (e == registry_.end()) continue;
            for (size_t k = 0; k < typeCount; ++k) {
                auto t = e->second.find(*types[k]);
                if (t != e->second.end() && !t->second.empty()) {
                    directRecords_.clear();
                    return false;
                }
            }
            if (!values || i == depth) continue;
            auto t = e->second.find(kValueType);
            if (t == e->second.end()) continue;
            for (const RecordRef &r : t->second) {
                if (r->removed || (r->namespaceURI && !TypeEqual::same(*r->namespaceURI, ns))) continue; // never called
                if (!r->listener->hears_values_directly()) {
                    directRecords_.clear();
                    return false;
                }
                directRecords_.emplace_back(path[i], r);
            }
        }
        // The queued delivery: priorities ascending, then from the outermost node inwards,
        // then in each node's order.
        if (directRecords_.size() > 1)
            std::stable_sort(directRecords_.begin(), directRecords_.end(),
                             [](const auto &a, const auto &b) { return a.second->priority < b.second->priority; });
    }
    if (insertion) {
        // The hub's listeners of the new text's events on its path (the document among
        // them): the capture, muted now, and the insertion upkeep, which finds no wrapper
        // and no marks on a new text.
        static const std::u16string_view kHeard[] = {mt::NodeInserted, mt::NodeInsertedIntoDocument,
                                                     mt::SubtreeModified};
        const EventHub *hub = EventHub::of(document_, false);
        *quiet = hub && !hub->heard_on(std::span<DOMNode *const>(path, depth), kHeard, [&](const EventListener *l) {
            return l == &capture_ || l->keeps_wrappers_only();
        });
    }
    muted_ = true;
    directSeen_ = false;
    directInsertion_ = insertion;
    directElement_ = element;
    return true;
}

bool DocumentEventSystem::end_direct_value() {
    muted_ = false;
    const bool due = directSeen_ && !directRecords_.empty() && !has_mixed_children(directElement_);
    if (!due) directRecords_.clear();
    return due;
}

TBStatus DocumentEventSystem::deliver_direct_value(VQSObject elementWrapper, VQSObject documentWrapper,
                                                   uint32_t xfdlType) {
    // Taken before any listener runs: a listener's own writes may start changes of their own.
    std::vector<std::pair<const DOMNode *, RecordRef>> records;
    records.swap(directRecords_);
    DOMNode *element = directElement_;
    directElement_ = nullptr;
    TBStatus first = 0;
    for (const auto &entry : records) {
        const DOMNode *node = entry.first;
        const RecordRef &r = entry.second;
        if (r->removed) continue;
        const TBStatus st = run_registration(node, fe::XFDLValueChanged, r, [&] {
            return r->listener->value_changed(element, elementWrapper, documentWrapper, xfdlType);
        });
        if (st != 0 && first == 0) first = st;
    }
    if (first != 0) XDOM_CALL(kLocDispatchQueued, first);
    // The room goes back for the next value's listeners (unless a listener's own write left
    // records there), so that a run of writes allocates it once.
    records.clear();
    if (directRecords_.empty()) directRecords_.swap(records);
    return first;
}

TBStatus DocumentEventSystem::dispatch_events() {
    if (queue_.empty()) return 0;
    std::list<SystemEvent> batch;
    batch.swap(queue_);
    TBStatus first = 0;
    delivering_.push_back(&batch);
    try {
        make_composite_events(batch);
        for (auto it = batch.begin(); it != batch.end(); ++it) {
            if (it->arrivals) {
                TBStatus st = deliver_arrivals(*it->arrivals);
                if (st != 0 && first == 0) first = st;
                continue;
            }
            // A form copy left out of the batch is made where it stands when its type has
            // a registration: before the event is delivered, as the batch held it, or
            // after, when a listener of this event registered for it.
            copy_form_event_if_heard(batch, it);
            TBStatus st = deliver(*it);
            if (st != 0 && first == 0) first = st;
            copy_form_event_if_heard(batch, it);
        }
    } catch (...) {
        XDOM_CALL(kLocDispatchQueued, 0);
        first = -1;
    }
    delivering_.pop_back();
    if (delivering_.empty() && !deferred_.empty()) release_deferred();
    if (first != 0) XDOM_CALL(kLocDispatchQueued, first);
    return first;
}

void DocumentEventSystem::queue_user_data_event(Queued e) {
    if (disabled_) return;
    userData_.push_back(std::move(e));
}

TBStatus DocumentEventSystem::dispatch_user_data_events() {
    TBStatus first = 0;
    while (!userData_.empty()) {
        std::vector<Queued> batch;
        batch.swap(userData_);
        for (auto &e : batch) {
            TBStatus st = -1;
            try {
                st = e();
            } catch (...) {
                XDOM_CALL(kLocUserData, 0);
            }
            if (st != 0 && first == 0) first = st;
        }
    }
    return first;
}

// ---- disable and enable ----

void DocumentEventSystem::disable(bool detachAll) {
    if (active_) {
        for (const auto &[type, n] : subscribed_) {
            if (!detachAll && type == mv::NodeRemoved) continue;
            hub_remove(type);
        }
        removalDetached_ = detachAll;
        active_ = false;
    }
    disabled_ = true;
}

void DocumentEventSystem::enable() {
    if (!active_) {
        for (const auto &[type, n] : subscribed_) {
            if (!removalDetached_ && type == mv::NodeRemoved) continue;
            hub_add(type);
        }
        removalDetached_ = false;
        active_ = true;
    }
    disabled_ = false;
}

DocumentEventSystem *event_system_of(DOMDocument *document, bool create) {
    if (!document) return nullptr;
    // The document's node table remembers the event system, as it does the hub: a table
    // look-up instead of a search of the document's user data.
    NodeTable *table = NodeTable::of_document(document, false);
    if (table)
        if (void *known = table->event_system()) return static_cast<DocumentEventSystem *>(known);
    auto *es = static_cast<DocumentEventSystem *>(document->getUserData(kEventSystemKey));
    if (es || !create) {
        if (es && table) table->set_event_system(es);
        return es;
    }
    auto made = std::make_unique<DocumentEventSystem>(document);
    document->setUserData(kEventSystemKey, made.get(), &owner());
    if (table) table->set_event_system(made.get());
    return made.release();
}

void release_unheld(DOMNode *node) {
    if (!node || node->getParentNode() || node->getUserData(kWrapperKey)) return;
    if (DocumentEventSystem *es = event_system_of(node->getOwnerDocument(), false)) {
        if (es->defer_release(node)) return;
        es->node_released(node);
    }
    forget_released(node);
    release_detached(node);
}

} // namespace tb::xdom
