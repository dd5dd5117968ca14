// XFDL60Instance and its container XFDL60Instances. An instance is the XML data inside
// an `instance` element of the data model; the container turns every element child of
// `instances` into an instance object and finds them by id. Instances write their data
// (or one element of it) to a pool and read new data from a pool; a read parses the pool
// and resolves its target before it touches the form, so a read that fails leaves the
// old content in place.
#include <string>
#include <vector>

#include "BindModel.h"
#include "Binding.h"
#include "Container.h"
#include "DOMBuilder.h"
#include "DOMImplementation.h"
#include "DOMImplementationLS.h"
#include "DOMImplementationRegistry.h"
#include "Document.h"
#include "Element.h"
#include "Instance_impl.h"
#include "Instances_impl.h"
#include "Node.h"
#include "NodeFactory.h"
#include "NodeTracker.h"
#include "OMNode.h"
#include "OMNode_impl.h"
#include "ObjectModelManager.h"
#include "instances/held.h"
#include "instances/instance.h"
#include "instances/put_in_place.h"
#include "module/classes.h"
#include "modulekit/classes.h"
#include "support/container_class.h"
#include "support/inherited_parse.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"

#include "support/node_factory.h"

#define BM_SOURCE u"src/bindmodel/instances/instance"
#include "support/report.h"

namespace tb::bindmodel {
namespace {

using held::Ref;
using held::Text;
using inst::kXfdl6First;
using inst::kXfdl6Last;
using inst::kXfdlNamespaceBase;
using inst::Place;
using inst::put_in_place;
using inst::xfdl60_namespace;

constexpr uint32_t kVersion = 0x01000300u;
constexpr uint32_t kReferenceKinds = 0x70000u;
constexpr uint32_t kTrackTextChanges = 8;
constexpr uint32_t kApplyTransmitFilters = 0x2;
constexpr int16_t kElementNode = 1;
constexpr uint16_t kAttributeNode = 2;
constexpr const char16_t *kList = u"Instances";
constexpr const char16_t *kBindingsList = u"Bindings";
// Node.CompareDocumentPosition: the other node contains this one.
constexpr uint16_t kContainsOther = 0x08;
constexpr const char16_t *kXmlNamespace = u"http://www.w3.org/XML/1998/namespace";

// Instance
constexpr int32_t kLocInstanceRegister = 3493;
constexpr int32_t kLocInstanceStartup = 3666;
constexpr int32_t kLocGetTracker = 3668;
constexpr int32_t kLocWriteToPool = 4244;
constexpr int32_t kLocReadFromPool = 4245;
// Instances
constexpr int32_t kLocInstancesRegister = 3670;
constexpr int32_t kLocInstancesStartup = 3673;
constexpr int32_t kLocGetInstanceByID = 3674;
constexpr int32_t kLocContainerTracker = 3676;
constexpr int32_t kLocParse = 5955;
// Methods reported when the object they are called on is missing.
constexpr int32_t kLocOwnerDocument = 114444;
constexpr int32_t kLocCreateTracker = 115113;
constexpr int32_t kLocParsePool = 122435;
constexpr int32_t kLocDocumentElement = 115017;
constexpr int32_t kLocImportNode = 115047;
// Messages
constexpr int32_t kMsgRefIsAttribute = 4265;
constexpr int32_t kMsgRefNotFound = 5975;
constexpr int32_t kMsgNoSuchInstance = 4253;

modulekit::ClassGuard g_instanceGuard;
modulekit::ClassGuard g_instancesGuard;

bool given(const TBWChar *text) { return text && text[0]; }

bool is_attribute(VQSObject node) {
    uint16_t type = 0;
    return Node_GetNodeType(node, &type) == 0 && type == kAttributeNode;
}

// The node that `reference` designates from the instance element (context: `context`,
// else the instance element). `missing` names the error of a reference that designates
// nothing: 5975 with the reference, or (0) an internal failure.
int32_t resolve(VQSObject instanceNode, const TBWChar *scheme, const TBWChar *reference, VQSObject context,
                int32_t missing, int32_t location, Ref *found) {
    int32_t st = Element_GetSingleByReferenceW(instanceNode, scheme, reference, kReferenceKinds,
                                               context ? context : instanceNode, found->out());
    if (st != 0) {
        BM_CALL(location, st);
        return st;
    }
    if (!*found) {
        if (missing) BM_REPORT(TB_ERRKIND_NEW, 0, location, missing, reference);
        else BM_CALL(location, 0);
        return -1;
    }
    if (is_attribute(found->get())) {
        BM_REPORT(TB_ERRKIND_NEW, 0, location, kMsgRefIsAttribute, reference);
        return -1;
    }
    return 0;
}

int32_t dom_node(VQSObject object, int32_t location, Ref *node) {
    int32_t st = OMNode_GetDOMNode(object, node->out());
    if (st != 0) {
        BM_CALL(location, st);
        return st;
    }
    if (!*node) {
        BM_INVALID(location);
        return -1;
    }
    return 0;
}

// ---- the instance ----

int32_t get_tracker(VQSObject object, const TBWChar *scheme, const TBWChar *reference, VQSObject context,
                    VQSObject userData, int32_t countUserData, VQSObject *tracker) {
    if (!object || !tracker) {
        BM_INVALID(kLocGetTracker);
        return -1;
    }
    *tracker = nullptr;
    Ref node, document, made;
    if (int32_t st = dom_node(object, kLocGetTracker, &node); st != 0) return st;
    int32_t st = Node_GetOwnerDocument(node.get(), document.out());
    if (st == 0 && !document) {
        BM_INVALID(kLocOwnerDocument);
        return -1;
    }
    if (st == 0) st = Document_CreateNodeTracker(document.get(), made.out());
    if (st == 0 && !made) {
        BM_INVALID(kLocCreateTracker);
        return -1;
    }
    if (st == 0)
        st = NodeTracker_InitW(made.get(), node.get(), scheme, reference, kReferenceKinds, context,
                               kTrackTextChanges, userData, countUserData);
    if (st != 0) {
        BM_CALL(kLocGetTracker, st);
        return st;
    }
    *tracker = made.take();
    return 0;
}

int32_t write_to_pool(VQSObject object, VQSObject pool, VQSObject trigger, uint32_t flags,
                      const TBWChar *const *prefixes, int32_t prefixCount, const TBWChar *scheme,
                      const TBWChar *reference, VQSObject context) {
    if (!object) {
        BM_INVALID(kLocWriteToPool);
        return -1;
    }
    Ref node, selected;
    if (int32_t st = dom_node(object, kLocWriteToPool, &node); st != 0) return st;
    if (given(reference)) {
        if (int32_t st = resolve(node.get(), scheme, reference, context, kMsgRefNotFound, kLocWriteToPool, &selected);
            st != 0)
            return st;
    } else {
        if (int32_t st = Node_GetFirstChildByType(node.get(), kElementNode, selected.out()); st != 0) {
            BM_CALL(kLocWriteToPool, st);
            return st;
        }
        // An instance without element content has nothing to write.
        if (!selected) {
            BM_INVALID(kLocWriteToPool);
            return -1;
        }
    }
    node.reset();
    // The form's transmit filters apply to the written data.
    int32_t st = Element_WriteToPoolW(selected.get(), pool, trigger, flags | kApplyTransmitFilters, prefixes,
                                      prefixCount);
    if (st != 0) BM_CALL(kLocWriteToPool, st);
    return st;
}

// A document parsed from the pool by the DOM module's builder (no external entity or DTD
// is opened).
int32_t parse_pool(VQSObject pool, Ref *document) {
    Ref registry, implementation, feature, builder;
    int32_t st = DOMImplementationRegistry_GetSingleton(registry.out());
    if (st == 0 && registry)
        st = DOMImplementationRegistry_GetDOMImplementationW(registry.get(), nullptr, implementation.out());
    registry.reset();
    if (st != 0 || !implementation) {
        BM_CALL(kLocReadFromPool, st != 0 ? st : 0);
        return -1;
    }
    st = DOMImplementation_GetFeatureW(implementation.get(), u"LS-Load", u"3.0", feature.out());
    implementation.reset();
    if (st == 0 && feature) st = DOMImplementationLS_CreateDOMBuilderW(feature.get(), 1, nullptr, builder.out());
    feature.reset();
    if (st == 0 && !builder) {
        BM_INVALID(kLocParsePool);
        return -1;
    }
    if (st == 0) {
        st = DOMBuilder_ParsePool(builder.get(), pool, document->out());
        // What the parser refused is the caller's data: refused as such, with the parser's
        // words (the text of its record, below the one that passed it on).
        if (st != 0) {
            TBWChar *said = nullptr;
            ZERetrieveErrorW(0, nullptr, nullptr, nullptr, nullptr, nullptr, &said);
            std::u16string why;
            for (const TBWChar *c = said; c && *c; ++c) {
                const bool blank = *c == u' ' || *c == u'\t' || *c == u'\n' || *c == u'\r';
                if (blank && (why.empty() || why.back() == u' ')) continue;
                why += blank ? u' ' : *c;
            }
            cp_freeW(said);
            while (!why.empty() && why.back() == u' ') why.pop_back();
            const std::u16string text = u"Instance_ReadFromPool: the data given cannot be read as XML, so the "
                                        u"instance is left as it was" +
                                        (why.empty() ? std::u16string() : u" (" + why + u")");
            BM_REPORT(TB_ERRKIND_NEW, 0, kLocReadFromPool, TB_MSG_INVALID_PARAMETERS, text.c_str());
            return st;
        }
    }
    if (st == 0 && !*document) st = -1;
    if (st != 0) BM_CALL(kLocReadFromPool, st);
    return st;
}

// The form's tree as the read's last step sees it: the nodes it is handed stay held until
// the read ends.
struct DomOps {
    using Node = VQSObject;
    std::vector<Ref> held;
    Node hold(VQSObject node) {
        held.emplace_back(node);
        return node;
    }
    int32_t children(Node parent, std::vector<Node> *out) {
        VQSObject child = nullptr;
        int32_t st = Node_GetFirstChild(parent, &child);
        while (st == 0 && child) {
            out->push_back(hold(child));
            VQSObject next = nullptr;
            st = Node_GetNextSibling(child, &next);
            child = next;
        }
        if (st != 0) hold(child);
        return st;
    }
    int32_t next_sibling(Node node, Node *out) {
        VQSObject next = nullptr;
        int32_t st = Node_GetNextSibling(node, &next);
        *out = hold(next);
        return st;
    }
    int32_t remove(Node parent, Node child) {
        Ref gone;
        return Node_RemoveChild(parent, child, gone.out());
    }
    int32_t insert(Node parent, Node child, Node before, bool layOut) {
        Ref done;
        if (layOut)
            return before ? Node_InsertBeforeWithWS(parent, child, before, 0, done.out())
                          : Node_AppendChildWithWS(parent, child, 0, done.out());
        return before ? Node_InsertBefore(parent, child, before, done.out()) : Node_AppendChild(parent, child, done.out());
    }
};

int32_t read_from_pool(VQSObject object, VQSObject pool, uint32_t, const TBWChar *scheme, const TBWChar *reference,
                       VQSObject context, int32_t append) {
    if (!object || !pool) {
        BM_INVALID(kLocReadFromPool);
        return -1;
    }
    Ref node;
    if (int32_t st = dom_node(object, kLocReadFromPool, &node); st != 0) return st;
    return inst::read_into(node.get(), pool, scheme, reference, context, append);
}


// The bindings whose instance node came in with `fresh` (it, or a node inside it) take
// its value into their options. Their trackers hear a value only where an element's
// children are all of one kind, so an element whose text sits beside a comment, an
// instruction or an element would leave its option as it was. A binding whose instance
// node the new content lacks is rebuilt too: its rebuild makes the node, as the next read
// of the form would, and copies its (empty) text into the option, so the form holds in
// memory what it will hold when its file is read again.
int32_t refresh_bindings_in(VQSObject fresh) {
    Ref document, model, bindings;
    int32_t st = Node_GetOwnerDocument(fresh, document.out());
    if (st == 0 && document) st = VQSObject_QueryInterfaceW(document.get(), u"com.Tamberly.bindmodel.BindModel", model.out());
    if (st == 0 && model) st = BindModel_GetBindings(model.get(), bindings.out());
    if (st != 0) return st;
    if (!bindings) return 0;
    VQSObject *list = nullptr;
    int32_t count = 0;
    if ((st = Container_GetElementsByListNameW(bindings.get(), kBindingsList, &list, &count)) != 0) return st;
    for (int32_t i = 0; i < count && st == 0; ++i) {
        Ref node;
        if ((st = Binding_GetRefNode(list[i], node.out())) != 0) continue;
        if (!node) {
            st = Binding_Rebuild(list[i]);
            continue;
        }
        uint16_t position = 0;
        int32_t same = -1;
        st = VQSObject_Equals(node.get(), fresh, &same);
        if (st == 0 && same != 0) st = Node_CompareDocumentPosition(node.get(), fresh, &position);
        if (st == 0 && (same == 0 || (position & kContainsOther))) st = Binding_Rebuild(list[i]);
    }
    VQSObject_ReleaseRefListW(list, count);
    return st;
}

} // namespace

namespace inst {

int32_t read_into(VQSObject instanceNode, VQSObject pool, const TBWChar *scheme, const TBWChar *reference,
                  VQSObject context, int32_t append) {
    if (!instanceNode || !pool) {
        BM_INVALID(kLocReadFromPool);
        return -1;
    }
    // Everything that can fail for the new content is done before the form changes: the
    // pool is parsed, the target resolved and the new root imported into the form.
    Ref parsed, node, target;
    if (int32_t st = parse_pool(pool, &parsed); st != 0) return st;
    node.reset(instanceNode);
    if (int32_t st = modulekit::add_ref(instanceNode); st != 0) {
        node.take();
        BM_CALL(kLocReadFromPool, st);
        return st;
    }
    if (given(reference)) {
        if (int32_t st = resolve(node.get(), scheme, reference, context, 0, kLocReadFromPool, &target); st != 0)
            return st;
    }
    // Where the new content goes: into the instance element (replacing its content), into
    // the target (appended) or in the target's place.
    const bool inPlace = target && !append;
    const Place place = inPlace ? Place::kReplaceElement : target ? Place::kAppend : Place::kReplaceContent;
    Ref parent;
    if (inPlace) {
        int32_t st = Node_GetParentNode(target.get(), parent.out());
        if (st != 0 || !parent) {
            BM_CALL(kLocReadFromPool, st);
            return st != 0 ? st : -1;
        }
    } else {
        parent = target ? std::move(target) : std::move(node);
    }
    Ref root, formDocument, imported;
    int32_t st = Document_GetDocumentElement(parsed.get(), root.out());
    if (st == 0 && !root) {
        BM_INVALID(kLocDocumentElement);
        return -1;
    }
    if (st == 0) st = Node_GetOwnerDocument(parent.get(), formDocument.out());
    if (st == 0 && !formDocument) {
        BM_INVALID(kLocOwnerDocument);
        return -1;
    }
    if (st == 0) st = Document_ImportNode(formDocument.get(), root.get(), 0, imported.out());
    if (st == 0 && !imported) {
        BM_INVALID(kLocImportNode);
        return -1;
    }
    if (st != 0) {
        BM_CALL(kLocReadFromPool, st);
        return st;
    }
    root.reset();
    parsed.reset();

    DomOps ops;
    if ((st = put_in_place(ops, place, parent.get(), target.get(), imported.get())) != 0) {
        BM_CALL(kLocReadFromPool, st);
        return st;
    }
    if ((st = refresh_bindings_in(imported.get())) != 0) {
        BM_CALL(kLocReadFromPool, st);
        return st;
    }
    return 0;
}

} // namespace inst

namespace {

// ---- the container ----

int32_t get_instance_by_id(VQSObject object, int32_t selector, const TBWChar *id, VQSObject *instance) {
    if (!object || !selector || !instance) {
        BM_INVALID(kLocGetInstanceByID);
        return -1;
    }
    *instance = nullptr;
    int32_t st = id ? Container_GetElementByNameW(object, kList, id, instance)
                    : Container_GetElementByIndexW(object, kList, 0, instance);
    if (st != 0) {
        BM_CALL(kLocGetInstanceByID, st);
        return st;
    }
    return 0;
}

int32_t container_get_tracker(VQSObject object, const TBWChar *id, const TBWChar *scheme, const TBWChar *reference,
                              VQSObject context, VQSObject userData, int32_t countUserData, VQSObject *tracker) {
    if (!object || !tracker) {
        BM_INVALID(kLocContainerTracker);
        return -1;
    }
    *tracker = nullptr;
    Ref instance;
    if (int32_t st = get_instance_by_id(object, -1, id, instance.out()); st != 0) {
        BM_CALL(kLocContainerTracker, st);
        return st;
    }
    if (!instance) {
        BM_REPORT(TB_ERRKIND_NEW, 0, kLocContainerTracker, kMsgNoSuchInstance, id);
        return -1;
    }
    int32_t st = Instance_GetTrackerW(instance.get(), scheme, reference, context, userData, countUserData, tracker);
    if (st != 0) BM_CALL(kLocContainerTracker, st);
    return st;
}

// The id of an instance element: its attribute "id", else xml:id, else "id" in the
// element's own namespace; empty when it has none.
std::u16string instance_id(VQSObject element) {
    Text value;
    if (Element_GetAttributeNSW(element, nullptr, u"id", value.out()) == 0 && !value.empty()) return value.str();
    if (Element_GetAttributeNSW(element, kXmlNamespace, u"id", value.out()) == 0 && !value.empty())
        return value.str();
    Text ns;
    if (Node_GetNamespaceURIW(element, ns.out()) == 0 && !ns.empty() &&
        Element_GetAttributeNSW(element, ns.get(), u"id", value.out()) == 0 && !value.empty())
        return value.str();
    return {};
}

int32_t parse(VQSObject object, VQSObject domNode) {
    if (!object) {
        BM_INVALID(kLocParse);
        return -1;
    }
    int32_t st = inherited_parse(object, kInstancesClass, kVersion, domNode);
    if (st == 0) st = Container_SetElementsByListNameW(object, kList, nullptr, 0);
    if (st != 0) {
        BM_CALL(kLocParse, st);
        return st;
    }
    if (!domNode) return 0;
    Ref manager, factory;
    st = ObjectModelManager_GetSingleton(manager.out());
    if (st == 0 && manager)
        st = ObjectModelManager_LookupNodeFactoryW(manager.get(), xfdl60_namespace(), u"instance", factory.out());
    if (st == 0 && !factory) st = -1;
    if (st != 0) {
        BM_CALL(kLocParse, st);
        return st;
    }
    // Every element child becomes an instance, whatever its name.
    Ref child;
    st = Node_GetFirstChildByType(domNode, kElementNode, child.out());
    while (st == 0 && child) {
        Text ns, local;
        Ref made;
        st = Node_GetNamespaceURIW(child.get(), ns.out());
        if (st == 0) st = Node_GetLocalNameW(child.get(), local.out());
        if (st == 0) st = NodeFactory_CreateNodeW(factory.get(), ns.get(), local.get(), child.get(), made.out());
        if (st == 0 && !made) st = -1;
        if (st == 0) {
            const std::u16string id = instance_id(child.get());
            st = Container_AddToContainerW(object, kList, made.get(), id.c_str());
        }
        Ref next;
        if (st == 0) st = Node_GetNextSiblingByType(child.get(), kElementNode, next.out());
        child = std::move(next);
    }
    if (st != 0) BM_CALL(kLocParse, st);
    return st;
}

} // namespace

namespace inst {

const char16_t *xfdl60_namespace() {
    static const std::u16string ns = std::u16string(kXfdlNamespaceBase) + u"6.0";
    return ns.c_str();
}

} // namespace inst

int32_t register_instance_class() {
    static modulekit::Table<Instance_SlotCount> table;
    table.version = Instance_VERSION;
    table.set(Instance_Slot_GetTracker, &get_tracker);
    table.set(Instance_Slot_WriteToPool, &write_to_pool);
    table.set(Instance_Slot_ReadFromPool, &read_from_pool);
    modulekit::ClassDefinition def{};
    def.name = kInstanceClass;
    def.interfaceName = u"" Instance_CLASS_NAME;
    def.interfaceVersion = Instance_VERSION;
    def.location = kLocInstanceRegister;
    def.source = BM_SOURCE;
    def.levelCount = 3;
    def.levels[1] = {nullptr, u"com.Tamberly.formmodel.StandardOMNode", kVersion};
    def.levels[2] = {table.epv(), nullptr};
    return modulekit::register_class(def, g_instanceGuard);
}

int32_t register_instances_class() {
    static modulekit::Table<OMNode_SlotCount> omTable;
    static modulekit::Table<Instances_SlotCount> table;
    omTable.set(OMNode_Slot_Parse, &parse);
    table.version = Instances_VERSION;
    table.set(Instances_Slot_GetInstanceByID, &get_instance_by_id);
    table.set(Instances_Slot_GetTracker, &container_get_tracker);
    modulekit::ClassDefinition def{};
    def.name = kInstancesClass;
    def.interfaceName = u"" Instances_CLASS_NAME;
    def.interfaceVersion = Instances_VERSION;
    def.location = kLocInstancesRegister;
    def.source = BM_SOURCE;
    return register_container_class(def, omTable.epv(), table.epv(), g_instancesGuard);
}

int32_t instance_on_startup() {
    return register_node_factory(kInstanceClass, kVersion, u"instance", kXfdl6First, kXfdl6Last,
                                 kLocInstanceStartup);
}

int32_t instances_on_startup() {
    return register_node_factory(kInstancesClass, kVersion, u"instances", kXfdl6First, kXfdl6Last,
                                 kLocInstancesStartup);
}

} // namespace tb::bindmodel
