// Transmit marking of instance data. The marks are written by the document work
// "RecursiveMarkNodes"; this unit decides on which nodes, in which mode and in which order:
// the instances' contents are reset, the marks of bound options are carried to the
// instance nodes they refer to (forward), the marks of decided instance nodes to instance
// nodes bound to them (backward), in cycles until no binding can be settled any more, and
// the instances are consolidated at the end. The nearest decision wins: a node bound to an
// option that is sent is sent, with the elements that lead to it, whatever is bound around
// it; what a node bound to an option that is not sent holds and no sent node reaches stays
// out; a node bound both ways is not sent.
#include "model/marking.h"


#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Attr.h"
#include "BindModel.h"
#include "Binding.h"
#include "Container.h"
#include "NamedNodeMap.h"
#include "Document.h"
#include "Node.h"
#include "OMNode.h"
#include "VQSUserData.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"

#define BM_SOURCE u"src/bindmodel/model/HandleMarkNodesForTransmit"
#include "support/report.h"

namespace tb::bindmodel {
namespace {

constexpr int32_t kLoc = 4269;
constexpr int32_t kLocGetDOMNode = 109011;
constexpr int32_t kLocGetXFDLFlags = 114546;
constexpr int32_t kLocOwnerDocument = 114444;

constexpr uint32_t kNoTransmit = 0x0001;
constexpr uint32_t kDecided = 0x1000;
constexpr uint16_t kAttributeNode = 2;
constexpr std::u16string_view kXmlnsUri = u"http://www.w3.org/2000/xmlns/";
// CompareDocumentPosition: the other node contains this one.
constexpr uint16_t kContainedBy = 0x08;

enum Mode : int32_t { kTransmit = 1, kNotTransmit = 2, kReset = 3, kConsolidate = 4 };

constexpr const char16_t *kTypedValueClass = u"com.vexo.VQSUserData";
constexpr uint32_t kTypedValueVersion = 0x01030300u;

// One reference, given back at the end of the scope.
struct Ref {
    VQSObject p = nullptr;
    Ref() = default;
    explicit Ref(VQSObject o) : p(o) {}
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    ~Ref() { reset(); }
    VQSObject *out() {
        reset();
        return &p;
    }
    void reset() {
        if (p) VQSObject_ReleaseRef(p);
        p = nullptr;
    }
    operator VQSObject() const { return p; }
};

// An array of references from a container list, given back together.
struct RefList {
    VQSObject *items = nullptr;
    int32_t count = 0;
    RefList() = default;
    RefList(const RefList &) = delete;
    RefList &operator=(const RefList &) = delete;
    ~RefList() {
        if (items) VQSObject_ReleaseRefList(items, count);
    }
};

// References held in a vector (the instance elements, the bindings of a pass).
struct Refs {
    std::vector<VQSObject> items;
    Refs() = default;
    Refs(const Refs &) = delete;
    Refs &operator=(const Refs &) = delete;
    ~Refs() { clear(); }
    void clear() {
        for (VQSObject o : items)
            if (o) VQSObject_ReleaseRef(o);
        items.clear();
    }
};

// The three arguments of the work, allocated once per marking.
class Marker {
  public:
    ~Marker() {
        for (VQSObject v : values_)
            if (v) VQSObject_ReleaseRef(v);
    }

    int32_t open(VQSObject document, int32_t cvalOff) {
        document_ = document;
        for (VQSObject &v : values_) {
            v = VQSObject_AllocateObjectW(kTypedValueClass, kTypedValueVersion, -1, 0);
            if (!v) {
                BM_CALL(kLoc, 0);
                return -1;
            }
        }
        // Descendants of a referenced node take its mode, except with the cval-off
        // variant, where they are left out unless decided before.
        int32_t st = VQUDSetBoolean(values_[2], cvalOff == 0 ? int16_t(-1) : int16_t(0));
        if (st != 0) BM_CALL(kLoc, st);
        return st;
    }

    // Runs the work on `node` in `mode`; with `count` 2 the recursive flag is left out and
    // the descendants take the same mode.
    int32_t run(VQSObject node, int32_t mode, int32_t count) {
        int32_t st = VQUDSetInterface(values_[0], node);
        if (st == 0) st = VQUDSetLong(values_[1], mode);
        if (st == 0) st = Document_PerformWorkW(document_, u"RecursiveMarkNodes", values_, count, nullptr, nullptr);
        // The node is not kept by the argument between runs.
        if (int32_t cleared = VQUDSetInterface(values_[0], nullptr); st == 0) st = cleared;
        if (st != 0) BM_CALL(kLoc, st);
        return st;
    }

  private:
    VQSObject document_ = nullptr;
    VQSObject values_[3] = {};
};

int32_t flags_of(VQSObject node, uint32_t *flags) {
    *flags = 0;
    if (!node) {
        BM_INVALID(kLocGetXFDLFlags);
        return -1;
    }
    int32_t st = Node_GetXFDLFlags(node, flags);
    if (st != 0) BM_CALL(kLoc, st);
    return st;
}

int32_t dom_node_of(VQSObject object, VQSObject *node) {
    *node = nullptr;
    int32_t st = OMNode_GetDOMNode(object, node);
    if (st != 0) {
        BM_CALL(kLoc, st);
        return st;
    }
    if (!*node) {
        BM_INVALID(kLocGetDOMNode);
        return -1;
    }
    return 0;
}

// Resets what is inside `element` (its attributes and descendants); the element keeps
// its own flags.
int32_t reset_contents(Marker &marker, VQSObject element) {
    uint32_t saved = 0;
    int32_t st = flags_of(element, &saved);
    if (st == 0) st = marker.run(element, kReset, 2);
    if (st == 0 && (st = Node_SetXFDLFlags(element, saved)) != 0) BM_CALL(kLoc, st);
    return st;
}

// The node of the form that a binding binds: its associated node, else its bound option.
int32_t bound_node_of(VQSObject binding, VQSObject *node) {
    *node = nullptr;
    int32_t st = Binding_GetAssociatedNode(binding, node);
    if (st == 0 && !*node) st = Binding_GetBoundOptionNode(binding, node);
    if (st != 0) BM_CALL(kLoc, st);
    return st;
}

int32_t ref_node_of(VQSObject binding, VQSObject *node) {
    *node = nullptr;
    int32_t st = Binding_GetRefNode(binding, node);
    if (st != 0) BM_CALL(kLoc, st);
    return st;
}

// Whether one of the instance elements contains `node`.
int32_t inside_instance(VQSObject node, const std::vector<VQSObject> &instanceElements, bool *inside) {
    *inside = false;
    for (VQSObject element : instanceElements) {
        uint16_t position = 0;
        if (int32_t st = Node_CompareDocumentPosition(node, element, &position); st != 0) {
            BM_CALL(kLoc, st);
            return st;
        }
        if (position & kContainedBy) {
            *inside = true;
            return 0;
        }
    }
    return 0;
}

// What a pass decided for one binding: the node of the other side it marks, in which mode.
struct Decision {
    VQSObject binding = nullptr; // borrowed from the working list
    VQSObject node = nullptr;    // one reference, given back by the pass
    int32_t mode = kTransmit;
};

// The decisions of one pass, applied together once the pass has read every binding.
struct Decisions {
    std::vector<Decision> items;
    Decisions() = default;
    Decisions(const Decisions &) = delete;
    Decisions &operator=(const Decisions &) = delete;
    ~Decisions() {
        for (Decision &d : items)
            if (d.node) VQSObject_ReleaseRef(d.node);
    }
};

// A pass over the working list: a binding it can settle adds its decision (with a reference
// on the node); one it cannot settle yet is handed on in `keep`.
using Pass = int32_t (*)(VQSObject binding, const std::vector<VQSObject> &instanceElements, bool *keep,
                         VQSObject *node, int32_t *mode);

// Forward: a bound option outside the instances, or a decided one inside, gives its mode
// to the instance node it refers to.
int32_t forward(VQSObject binding, const std::vector<VQSObject> &instanceElements, bool *keep, VQSObject *node,
                int32_t *mode) {
    *keep = false;
    Ref bound, ref;
    int32_t st = bound_node_of(binding, bound.out());
    if (st != 0 || !bound) return st;
    bool inside = false;
    uint32_t flags = 0;
    if ((st = inside_instance(bound, instanceElements, &inside)) != 0) return st;
    if ((st = ref_node_of(binding, ref.out())) != 0) return st;
    if ((st = flags_of(bound, &flags)) != 0) return st;
    if (inside && !(flags & kDecided)) {
        *keep = true;
        return 0;
    }
    if (!ref) return 0;
    *mode = (flags & kNoTransmit) ? kNotTransmit : kTransmit;
    *node = ref.p;
    ref.p = nullptr;
    return 0;
}

// Backward: a decided instance node gives its mode to the instance node bound to it.
int32_t backward(VQSObject binding, const std::vector<VQSObject> &instanceElements, bool *keep, VQSObject *node,
                 int32_t *mode) {
    *keep = false;
    Ref bound, ref;
    int32_t st = bound_node_of(binding, bound.out());
    if (st != 0 || !bound) return st;
    bool inside = false;
    uint32_t flags = 0;
    if ((st = inside_instance(bound, instanceElements, &inside)) != 0) return st;
    if ((st = ref_node_of(binding, ref.out())) != 0 || !ref) return st;
    if ((st = flags_of(ref, &flags)) != 0) return st;
    if (!(inside && (flags & kDecided))) {
        *keep = true;
        return 0;
    }
    *mode = (flags & kNoTransmit) ? kNotTransmit : kTransmit;
    *node = bound.p;
    bound.p = nullptr;
    return 0;
}

// The node above `node`: an attribute's element, another node's parent (null at the top).
int32_t above(VQSObject node, VQSObject *up) {
    *up = nullptr;
    uint16_t type = 0;
    int32_t st = Node_GetNodeType(node, &type);
    if (st == 0) st = type == kAttributeNode ? Attr_GetOwnerElement(node, up) : Node_GetParentNode(node, up);
    if (st != 0) BM_CALL(kLoc, st);
    return st;
}

// A decided instance node, with a reference: sent, or not sent; with the node above it
// (a reference, or null at the top) and how many nodes lie above it.
struct Marked {
    VQSObject node = nullptr;
    int32_t mode = kTransmit;
    size_t depth = 0;
    VQSObject up = nullptr;
};

// Every instance node decided so far. The nearest decision wins: a node takes the mode of
// the nearest decided node at or above it, and where one node is decided both ways it is not
// sent. The work's marks of a node cover its attributes and descendants and override what
// was decided there ("not sent" after a reset), so the nodes are marked from the top down:
// a node above another is marked before it, and at one depth the nodes sent before those
// not sent. A node sent below a node not sent is opened at the end with the elements that
// lead to it (open_paths).
//
// The depths of the nodes above decided nodes are kept by their objects (a reference each,
// so that no other node's object takes the address meanwhile; a node's object is the same
// while it is held): the decided nodes of an instance share the elements above them, so a
// node's depth is that of the node above it plus one, and each element above is climbed
// once in a marking, not once for every node below it.
struct Decided {
    std::vector<Marked> nodes;
    std::unordered_map<VQSObject, size_t> depths;
    Decided() = default;
    Decided(const Decided &) = delete;
    Decided &operator=(const Decided &) = delete;
    ~Decided() {
        for (Marked &m : nodes) {
            VQSObject_ReleaseRef(m.node);
            if (m.up) VQSObject_ReleaseRef(m.up);
        }
        for (auto &known : depths) VQSObject_ReleaseRef(known.first);
    }

    // How many nodes lie above `m.node`; `m.up` takes the node above it.
    int32_t place(Marked &m) {
        m.depth = 0;
        if (int32_t st = above(m.node, &m.up); st != 0) return st;
        if (!m.up) return 0;
        if (int32_t st = VQSObject_AddRef(m.up); st != 0) {
            BM_CALL(kLoc, st);
            return st;
        }
        // The nodes above that are not known yet, from the nearest, a reference each; the
        // first known one (or the top) ends the climb.
        std::vector<VQSObject> chain;
        size_t base = 0;
        int32_t st = 0;
        try {
            for (VQSObject at = m.up;;) {
                if (auto known = depths.find(at); known != depths.end()) {
                    base = known->second + 1;
                    VQSObject_ReleaseRef(at);
                    break;
                }
                try {
                    chain.push_back(at);
                } catch (...) {
                    VQSObject_ReleaseRef(at);
                    throw;
                }
                VQSObject next = nullptr;
                if ((st = above(at, &next)) != 0 || !next) break;
                at = next;
            }
            // The farthest lies `base` nodes below the top, each nearer one a node deeper.
            while (st == 0 && !chain.empty()) {
                if (!depths.emplace(chain.back(), base++).second) VQSObject_ReleaseRef(chain.back());
                chain.pop_back();
            }
        } catch (...) {
            BM_NO_MEMORY(kLoc);
            st = -1;
        }
        for (VQSObject held : chain) VQSObject_ReleaseRef(held);
        if (st != 0) return st;
        m.depth = depths.at(m.up) + 1;
        return 0;
    }
};

// Leaves `node`, its attributes and its descendants out, whatever they were decided before:
// their decisions are reset, then they are decided "not sent".
int32_t omit(Marker &marker, VQSObject node) {
    int32_t st = marker.run(node, kReset, 2);
    if (st == 0) st = marker.run(node, kNotTransmit, 2);
    return st;
}

int32_t mark(Marker &marker, const Marked &m) {
    // Count 3: the recursive flag applies to a node sent.
    return m.mode == kTransmit ? marker.run(m.node, kTransmit, 3) : omit(marker, m.node);
}

// Marks what a pass decided, with every node decided before that may lie below one of them
// (as deep or deeper than the shallowest of them), from the top down; then each binding's own
// `bind` element (count 2) in its binding's mode. The decided nodes are taken into `decided`.
int32_t apply(Marker &marker, Decisions &pass, Decided &decided) {
    if (pass.items.empty()) return 0;
    const size_t earlier = decided.nodes.size();
    size_t shallowest = SIZE_MAX;
    try {
        for (Decision &d : pass.items) {
            decided.nodes.push_back(Marked{d.node, d.mode, 0, nullptr});
            d.node = nullptr;
            Marked &m = decided.nodes.back();
            if (int32_t st = decided.place(m); st != 0) return st;
            shallowest = std::min(shallowest, m.depth);
        }
        std::vector<const Marked *> order;
        order.reserve(decided.nodes.size());
        for (size_t i = 0; i < decided.nodes.size(); ++i)
            if (i >= earlier || decided.nodes[i].depth >= shallowest) order.push_back(&decided.nodes[i]);
        std::stable_sort(order.begin(), order.end(), [](const Marked *a, const Marked *b) {
            if (a->depth != b->depth) return a->depth < b->depth;
            return a->mode == kTransmit && b->mode != kTransmit;
        });
        for (const Marked *m : order)
            if (int32_t st = mark(marker, *m); st != 0) return st;
    } catch (...) {
        BM_NO_MEMORY(kLoc);
        return -1;
    }
    for (const Decision &d : pass.items) {
        Ref element;
        if (int32_t st = dom_node_of(d.binding, element.out()); st != 0) return st;
        if (int32_t st = marker.run(element, d.mode, 2); st != 0) return st;
    }
    return 0;
}

// Marks the namespace declarations of `element` sent: an element whose tags are written
// writes the declarations its names rely on (they hold no value of a field).
int32_t send_declarations(VQSObject element) {
    Ref attributes;
    uint32_t count = 0;
    int32_t st = Node_GetAttributes(element, attributes.out());
    if (st == 0 && attributes) st = NamedNodeMap_GetLength(attributes, &count);
    if (st != 0) BM_CALL(kLoc, st);
    for (uint32_t i = 0; st == 0 && i < count; ++i) {
        Ref attribute;
        TBWChar *uri = nullptr;
        if ((st = NamedNodeMap_Item(attributes, i, attribute.out())) == 0 && attribute)
            st = Node_GetNamespaceURIW(attribute, &uri);
        if (st != 0) {
            BM_CALL(kLoc, st);
            break;
        }
        const bool declaration = uri && std::u16string_view(uri) == kXmlnsUri;
        cp_freeW(uri);
        if (!declaration) continue;
        uint32_t flags = 0;
        if ((st = flags_of(attribute, &flags)) == 0 && (flags & kNoTransmit) &&
            (st = Node_SetXFDLFlags(attribute, flags & ~kNoTransmit)) != 0)
            BM_CALL(kLoc, st);
    }
    return st;
}

// Opens the way to each instance node sent that lies below a node not sent: the nodes above
// it up to its instance element that are marked "not sent" are marked sent on their own (their
// tags are written), their attributes, texts and other children keeping the marks of the
// omission, except its namespace declarations. Above the first node not marked "not sent" no
// omission reaches.
int32_t open_paths(const Decided &decided, const std::vector<VQSObject> &instanceElements) {
    for (const Marked &m : decided.nodes) {
        if (m.mode != kTransmit || !m.up) continue;
        uint32_t flags = 0;
        // A node also decided "not sent" stays out.
        if (int32_t st = flags_of(m.node, &flags); st != 0) return st;
        if (flags & kNoTransmit) continue;
        // Below a node not marked "not sent" no omission reaches.
        if (int32_t st = flags_of(m.up, &flags); st != 0) return st;
        if (!(flags & kNoTransmit)) continue;
        bool inside = false;
        if (int32_t st = inside_instance(m.node, instanceElements, &inside); st != 0) return st;
        if (!inside) continue;
        if (int32_t st = VQSObject_AddRef(m.up); st != 0) {
            BM_CALL(kLoc, st);
            return st;
        }
        Ref at(m.up);
        while (at) {
            if (int32_t st = flags_of(at, &flags); st != 0) return st;
            if (!(flags & kNoTransmit)) break;
            bool top = false;
            for (VQSObject element : instanceElements) {
                int32_t same = -1;
                if (int32_t st = Node_IsSameNode(at, element, &same); st != 0) {
                    BM_CALL(kLoc, st);
                    return st;
                }
                top = top || same == 0;
            }
            if (top) break;
            if (int32_t st = Node_SetXFDLFlags(at, flags & ~kNoTransmit); st != 0) {
                BM_CALL(kLoc, st);
                return st;
            }
            if (int32_t st = send_declarations(at); st != 0) return st;
            Ref next;
            if (int32_t st = above(at, next.out()); st != 0) return st;
            std::swap(at.p, next.p);
        }
    }
    return 0;
}

// Runs `pass` over the working list, again and again while a run shortens it. Each run reads
// every binding against the marks as the runs before left them, then marks what it decided.
int32_t repeat(Pass pass, Marker &marker, Refs &work, const std::vector<VQSObject> &instanceElements,
               Decided &marked) {
    size_t before = 0;
    do {
        before = work.items.size();
        Refs kept;
        Decisions decided;
        try {
            decided.items.reserve(work.items.size());
            kept.items.reserve(work.items.size());
        } catch (...) {
            BM_NO_MEMORY(kLoc);
            return -1;
        }
        for (VQSObject &binding : work.items) {
            bool keep = false;
            Decision d;
            d.binding = binding;
            if (int32_t st = pass(binding, instanceElements, &keep, &d.node, &d.mode); st != 0) return st;
            if (keep) {
                kept.items.push_back(binding);
                binding = nullptr;
            } else if (d.node) {
                decided.items.push_back(d);
            }
        }
        if (int32_t st = apply(marker, decided, marked); st != 0) return st;
        work.clear();
        work.items.swap(kept.items);
    } while (!work.items.empty() && work.items.size() < before);
    return 0;
}

int32_t propagate(Marker &marker, Refs &work, const std::vector<VQSObject> &instanceElements) {
    Decided marked;
    while (!work.items.empty()) {
        const size_t atStart = work.items.size();
        if (int32_t st = repeat(&forward, marker, work, instanceElements, marked); st != 0) return st;
        if (!work.items.empty())
            if (int32_t st = repeat(&backward, marker, work, instanceElements, marked); st != 0) return st;
        // A cycle that settled nothing ends it: what remains (a ring of undecided
        // instance nodes) stays unmarked.
        if (work.items.size() >= atStart) break;
    }
    return open_paths(marked, instanceElements);
}

} // namespace

int32_t mark_instance_data(VQSObject modelElement, VQSObject instances, VQSObject bindings, int32_t cvalOff) {
    if (!modelElement) {
        BM_INVALID(kLoc);
        return -1;
    }
    Ref document;
    int32_t st = Node_GetOwnerDocument(modelElement, document.out());
    if (st != 0) {
        BM_CALL(kLoc, st);
        return st;
    }
    if (!document) {
        BM_INVALID(kLocOwnerDocument);
        return -1;
    }
    Marker marker;
    if ((st = marker.open(document, cvalOff)) != 0) return st;

    // A model without an instances container has no instances: its bound nodes all lie
    // outside any instance.
    RefList instanceList;
    if (instances &&
        (st = Container_GetElementsByListNameW(instances, u"Instances", &instanceList.items, &instanceList.count)) != 0) {
        BM_CALL(kLoc, st);
        return st;
    }
    Refs instanceElements;
    try {
        instanceElements.items.reserve(static_cast<size_t>(instanceList.count));
    } catch (...) {
        BM_NO_MEMORY(kLoc);
        return -1;
    }
    for (int32_t i = 0; i < instanceList.count; ++i) {
        VQSObject element = nullptr;
        if (!instanceList.items[i]) {
            BM_INVALID(kLocGetDOMNode);
            return -1;
        }
        if ((st = dom_node_of(instanceList.items[i], &element)) != 0) return st;
        instanceElements.items.push_back(element);
        if ((st = reset_contents(marker, element)) != 0) return st;
    }

    if (bindings) {
        {
            Ref element;
            if ((st = dom_node_of(bindings, element.out())) != 0) return st;
            if ((st = reset_contents(marker, element)) != 0) return st;
        }
        RefList bindingList;
        if ((st = Container_GetElementsByListNameW(bindings, u"Bindings", &bindingList.items, &bindingList.count)) !=
            0) {
            BM_CALL(kLoc, st);
            return st;
        }
        Refs work;
        try {
            for (int32_t i = 0; i < bindingList.count; ++i) {
                if (!bindingList.items[i]) continue;
                work.items.push_back(bindingList.items[i]);
                bindingList.items[i] = nullptr;
            }
        } catch (...) {
            BM_NO_MEMORY(kLoc);
            return -1;
        }
        if ((st = propagate(marker, work, instanceElements.items)) != 0) return st;
    }

    for (VQSObject element : instanceElements.items)
        if ((st = marker.run(element, kConsolidate, 2)) != 0) return st;
    return 0;
}

int32_t handle_mark_nodes_for_transmit(VQSObject model, int32_t cvalOff) {
    if (!model) {
        BM_INVALID(kLoc);
        return -1;
    }
    Ref element, instances, bindings;
    int32_t st = dom_node_of(model, element.out());
    if (st == 0 && (st = BindModel_GetInstances(model, instances.out())) != 0) BM_CALL(kLoc, st);
    if (st == 0 && (st = BindModel_GetBindings(model, bindings.out())) != 0) BM_CALL(kLoc, st);
    if (st != 0) return st;
    return mark_instance_data(element, instances, bindings, cvalOff);
}

} // namespace tb::bindmodel
