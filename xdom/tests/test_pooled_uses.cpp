// The DOM's pooled classes, as the registry lists them once the module's node and event
// classes are registered: each of their objects serves 100,000 uses from its class's pool,
// each use registering listeners of every event as a wrapper does, and keeps nothing of the
// uses it served (pooled_uses.h). A node class's objects are made by the one function that
// makes every node object, the converter of a Xerces node (every method that hands a node
// out goes through it); a class whose objects no node of the document stands for (the
// events, a base class of the node classes) by the registry's allocation, as the module's
// own event factories make them.
#include "nodes_fixture.h"

#include <algorithm>
#include <map>

#include "Event_impl.h"
#include "MutationAfterEvent_impl.h"
#include "MutationEvent_impl.h"
#include "events/event_objects.h"
#include "pooled_uses.h"

namespace {

using namespace nodestest;

class PooledUses : public NodesTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(NodesTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(declare_event_interfaces());
        for (auto reg : {&tb::xdom::VQS_XercesEvent_RegisterClass, &tb::xdom::VQS_XercesMutationEvent_RegisterClass,
                         &tb::xdom::VQS_XercesMutationAfterEvent_RegisterClass})
            ASSERT_EQ(reg(), 0);
    }
    // The event interfaces at their own versions, as the DOM interface module declares them.
    static void declare_event_interfaces() {
        static Event_EPV ev{};
        static MutationEvent_EPV mev{};
        static MutationAfterEvent_EPV aev{};
        Event_InitTable(reinterpret_cast<EPV *>(&ev), Event_VERSION);
        MutationEvent_InitTable(reinterpret_cast<EPV *>(&mev), MutationEvent_VERSION);
        MutationAfterEvent_InitTable(reinterpret_cast<EPV *>(&aev), MutationAfterEvent_VERSION);
        struct Iface {
            const char16_t *name;
            uint32_t version, minVersion;
            const char16_t *base;
            uint32_t baseVersion;
            EPV *table;
        };
        const Iface ifaces[] = {
            {u"com.Tamberly.dom.events.Event", Event_VERSION, Event_MIN_VERSION, u"com.vexo.VQSObject",
             VQS_ROOT_VERSION, reinterpret_cast<EPV *>(&ev)},
            {u"com.Tamberly.dom.events.MutationEvent", MutationEvent_VERSION, MutationEvent_MIN_VERSION,
             u"com.Tamberly.dom.events.Event", Event_VERSION, reinterpret_cast<EPV *>(&mev)},
            {u"com.Tamberly.dom.events.MutationAfterEvent", MutationAfterEvent_VERSION,
             MutationAfterEvent_MIN_VERSION, u"com.Tamberly.dom.events.MutationEvent", MutationEvent_VERSION,
             reinterpret_cast<EPV *>(&aev)},
        };
        int32_t level = 1;
        for (const Iface &f : ifaces) {
            std::vector<unsigned char> d(sizeof(VQSClassDescriptor) + sizeof(EPV *) * static_cast<size_t>(level + 1));
            auto *desc = reinterpret_cast<VQSClassDescriptor *>(d.data());
            desc->levelCount = level + 1;
            desc->levels[level] = f.table;
            ASSERT_EQ(VQSObject_RegisterClassW(f.name, f.version, f.minVersion, f.base, f.baseVersion, 0x402, desc), 0);
            ++level;
        }
    }
};

std::string class_name(const tb::core::ClassRecord *c) { return std::string(c->name.begin(), c->name.end()); }

// Every node of the tree below `n`, its attributes and, for a document type, its entities
// and notations.
void every_node(const x::DOMNode *n, std::vector<const x::DOMNode *> &out) {
    out.push_back(n);
    if (const x::DOMNamedNodeMap *attrs = n->getAttributes())
        for (XMLSize_t i = 0; i < attrs->getLength(); ++i) out.push_back(attrs->item(i));
    if (n->getNodeType() == x::DOMNode::DOCUMENT_TYPE_NODE) {
        const auto *type = static_cast<const x::DOMDocumentType *>(n);
        for (const x::DOMNamedNodeMap *m : {type->getEntities(), type->getNotations()})
            for (XMLSize_t i = 0; m && i < m->getLength(); ++i) out.push_back(m->item(i));
    }
    for (const x::DOMNode *c = n->getFirstChild(); c; c = c->getNextSibling()) every_node(c, out);
}

constexpr const char *kDocument = "<!DOCTYPE r [<!ENTITY e 'x'><!NOTATION n SYSTEM 'n.txt'>]>"
                                  "<r a='1' xmlns:p='urn:p' p:b='2'>text<![CDATA[c]]><!--m--><?pi d?><p:c/></r>";

TEST_F(PooledUses, EveryPooledClassOfTheDomKeepsNothingOfItsEarlierUses) {
    // Which node of the document stands for each class (its place in the walk): each node
    // converted once.
    std::map<std::string, size_t> placeOf;
    {
        Ref doc = wrap_document(kDocument);
        ASSERT_NE(doc.get(), nullptr);
        std::vector<const x::DOMNode *> nodes;
        every_node(doc_of(doc), nodes);
        for (size_t i = 0; i < nodes.size(); ++i) {
            Ref o = wrap(nodes[i]);
            ASSERT_NE(o.get(), nullptr);
            placeOf.emplace(class_name(o.get()->instance->cls), i);
        }
    }
    // A node's wrapper lives as long as its document's (the tree's wrappers hold each other),
    // so a use of a node object is a document's life: the document read and wrapped, the
    // node converted, both let go, as a server does with each form.
    need_xerces();
    x::XercesDOMParser parser;
    parser.setDoNamespaces(true);
    parser.setLoadExternalDTD(false);
    const std::string text = kDocument;
    Ref document;
    const auto node_use = [&](size_t place) {
        x::MemBufInputSource src(reinterpret_cast<const XMLByte *>(text.data()), text.size(), "test");
        parser.parse(src);
        x::DOMDocument *d = parser.adoptDocument();
        VQSObject o = nullptr;
        if (!d || tb::xdom::Xerces_ConvertToTamberly(d, document.out()) != 0) {
            ADD_FAILURE() << "the document could not be read and wrapped";
            return o;
        }
        std::vector<const x::DOMNode *> nodes;
        every_node(d, nodes);
        EXPECT_LT(place, nodes.size());
        if (place < nodes.size()) {
            EXPECT_EQ(tb::xdom::Xerces_ConvertToTamberly(nodes[place], &o), 0);
        }
        return o;
    };
    std::vector<std::string> checked;
    for (tb::core::ClassRecord *c : tb::core::all_classes()) {
        if (!(c->flags.load() & VQS_CLASS_POOLED)) continue;
        const std::string name = class_name(c);
        checked.push_back(name);
        const auto found = placeOf.find(name);
        if (found != placeOf.end()) {
            const size_t place = found->second;
            pooleduses::check_uses(
                name + " (the converter)", [&] { return node_use(place); },
                [&](VQSObject o) {
                    EXPECT_EQ(VQSObject_ReleaseRef(o), 0);
                    document.reset();
                });
        } else {
            pooleduses::check_uses(
                name + " (the registry)", [c] { return tb::core::VQSObject_AllocateObjectByTokenImpl(c, 0, 0, 0, nullptr); },
                [](VQSObject o) { EXPECT_EQ(VQSObject_ReleaseRef(o), 0); });
        }
        if (HasFatalFailure()) return;
    }
    // The module's classes that pool: the node classes and the events.
    for (const char *expected : {"com.Tamberly.dom.xerces.XercesElement", "com.Tamberly.dom.xerces.XercesText",
                                 "com.Tamberly.dom.xerces.XercesAttr", "com.Tamberly.dom.events.xerces.XercesEvent"})
        EXPECT_NE(std::find(checked.begin(), checked.end(), expected), checked.end()) << expected;
}

} // namespace
