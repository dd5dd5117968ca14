// A started core for the tests of the object-model nodes, with stand-ins for what other
// modules bring: the interface classes the node classes build on (when not registered),
// the DOM's user-data handler class, DOM nodes with the DOM's user-data store (the key
// "formNodeP" kept without references, every other key with them) and an object model
// manager that keeps node factories by element name.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Document_impl.h"
#include "Element_impl.h"
#include "JavaCore_impl.h"
#include "Node_impl.h"
#include "ObjectModelManager_impl.h"
#include "UserDataHandler.h"
#include "VQSError.h"
#include "VQSErrorManager.h"
#include "VQSErrorSystem.h"
#include "VQX.h"
#include "module/classes.h"
#include "nodes/class_support.h"
#include "service_fixture.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"

namespace nodestest {

inline constexpr uint32_t kVersion = 0x01000300u;
inline constexpr const char16_t *kFakeNodeClass = u"test.formmodel.FakeNode";
inline constexpr const char16_t *kFakeDocumentClass = u"test.formmodel.FakeDocument";
inline constexpr const char16_t *kXFDL = u"http://www.tamberly.example/XFDL/6.5";
inline constexpr const char16_t *kFakeManagerClass = u"test.formmodel.FakeManager";
inline constexpr const char16_t *kFakeJavaCoreClass = u"test.formmodel.FakeJavaCore";

// One DOM node of the stand-in DOM.
struct FakeNode {
    std::u16string ns, local, value;
    uint16_t type = 1;
    // Links between nodes are plain pointers. They stay usable because the fixture keeps one
    // reference to every made node until TearDown, and counting them would change the numbers that
    // refs() reports to a test.
    VQSObject document = nullptr; // no reference
    VQSObject root = nullptr;     // a document's element, no reference
    VQSObject parent = nullptr;      // no reference
    std::vector<VQSObject> children; // no references
    std::map<std::u16string, std::u16string> detected; // what "[detected]" writes received
    std::map<std::u16string, VQSObject> references;     // what references resolve to (no reference)
    // A null handler means nobody is told when the node is deleted. Whether the two pointers are
    // counted depends on the entry's key, so the code that sets, reads and drops an entry has to
    // make the same distinction.
    struct Entry {
        VQSObject data = nullptr, handler = nullptr;
    };
    std::map<std::u16string, Entry> userData;
};
// Each key is an object from make_node and stands for the one reference its allocation gave, which
// TearDown releases. The fakes look up with operator[], which adds an entry for an object not yet
// known, so only nodes from make_node may be passed to them.
inline std::map<VQSObject, FakeNode> g_nodes;
// The stand-in manager's factories by element name, one reference each.
inline std::map<std::u16string, VQSObject> g_factories;

inline int32_t fake_type(VQSObject o, uint16_t *t) {
    *t = g_nodes[o].type;
    return 0;
}
// A document's own entry has no document, so its owner is null with status 0, as in the DOM.
// Otherwise the caller gets a new reference and must release it.
inline int32_t fake_owner(VQSObject o, VQSObject *d) {
    *d = g_nodes[o].document;
    return *d ? VQSObject_AddRef(*d) : 0;
}
// The caller gets its own copy to free. A node without a namespace yields an allocated empty
// string, not null.
inline int32_t fake_ns(VQSObject o, TBWChar **s) {
    *s = cp_strdupW(g_nodes[o].ns.c_str());
    return 0;
}
inline int32_t fake_local(VQSObject o, TBWChar **s) {
    *s = cp_strdupW(g_nodes[o].local.c_str());
    return 0;
}
inline int32_t fake_set_user_data(VQSObject o, const TBWChar *key, VQSObject data, VQSObject handler) {
    FakeNode::Entry &e = g_nodes[o].userData[key];
    // Code that stores "formNodeP" gets no reference from the store, so the stored object can go
    // away while the node lives on; its owner must clear the entry or keep it alive.
    bool counted = std::u16string(key) != u"formNodeP";
    if (counted) {
        // The new objects are referenced before the old ones are released. Setting the same object
        // again would otherwise drop its last reference and then store a dead pointer.
        if (data) VQSObject_AddRef(data);
        if (handler) VQSObject_AddRef(handler);
        if (e.data) VQSObject_ReleaseRef(e.data);
        if (e.handler) VQSObject_ReleaseRef(e.handler);
    }
    // Setting null data does not erase the entry but leaves one with null pointers, which
    // fake_get_user_data reports just like a missing key.
    e = {data, handler};
    return 0;
}
inline int32_t fake_get_user_data(VQSObject o, const TBWChar *key, VQSObject *data) {
    auto &entries = g_nodes[o].userData;
    auto it = entries.find(key);
    *data = it == entries.end() ? nullptr : it->second.data;
    // The reference given out mirrors the store's rule: a caller releases what it reads under
    // other keys, but must not release what it reads under "formNodeP".
    if (*data && std::u16string(key) != u"formNodeP") VQSObject_AddRef(*data);
    return 0;
}
inline VQSObject fake_sibling(VQSObject o, int step) {
    VQSObject p = g_nodes[o].parent;
    if (!p) return nullptr;
    auto &c = g_nodes[p].children;
    for (size_t i = 0; i < c.size(); ++i)
        if (c[i] == o) {
            // A negative step wraps round to a huge index and fails the range check below: at i =
            // 0 with step -1, j is the largest size_t, so the answer is null. At the last of three
            // children, step 1 gives j = 3 and also null.
            size_t j = i + static_cast<size_t>(step);
            return j < c.size() ? c[j] : nullptr;
        }
    return nullptr;
}
// The node type asked for is ignored, here and in fake_next_sibling, so a walk over children
// visits them all in the order child() added them.
inline int32_t fake_first_child(VQSObject o, int16_t, VQSObject *child) {
    auto &c = g_nodes[o].children;
    *child = c.empty() ? nullptr : c.front();
    return *child ? VQSObject_AddRef(*child) : 0;
}
inline int32_t fake_next_sibling(VQSObject o, int16_t, VQSObject *sibling) {
    *sibling = fake_sibling(o, 1);
    return *sibling ? VQSObject_AddRef(*sibling) : 0;
}
// The answer follows the comparison convention, 0 for yes and -1 for no, while the returned status
// is 0 either way. The root from make_document is in "urn:form" and so gets -1.
inline int32_t fake_in_xfdl(VQSObject o, int32_t *answer) {
    *answer = g_nodes[o].ns == kXFDL ? 0 : -1;
    return 0;
}
// A null name is compared as an empty one, so it matches only a node whose local name is empty.
// The answer is 0 for equal and -1 for different, as in fake_in_xfdl.
inline int32_t fake_check_local(VQSObject o, const TBWChar *name, int32_t *equal) {
    *equal = g_nodes[o].local == (name ? name : u"") ? 0 : -1;
    return 0;
}
inline int32_t fake_value(VQSObject o, TBWChar **value) {
    *value = cp_strdupW(g_nodes[o].value.c_str());
    return 0;
}
inline int32_t fake_set_by_reference(VQSObject o, const TBWChar *, const TBWChar *reference, uint32_t,
                                     const TBWChar *value, VQSObject) {
    // The write is only recorded under its reference and does not change the value of any node; a
    // test reads it back from `detected`. A later write to the same reference replaces the earlier
    // one, and a null value is kept as an empty string.
    g_nodes[o].detected[reference] = value ? value : u"";
    return 0;
}
// References are not parsed: a test puts the whole reference string and its target in `references`
// beforehand. One that was not put there resolves to null with status 0, so "not found" is no
// error.
inline int32_t fake_single_by_reference(VQSObject o, const TBWChar *, const TBWChar *reference, uint32_t, VQSObject,
                                        VQSObject *node) {
    auto &refs = g_nodes[o].references;
    auto it = refs.find(reference ? reference : u"");
    *node = it == refs.end() ? nullptr : it->second;
    return *node ? VQSObject_AddRef(*node) : 0;
}
inline int32_t fake_document_element(VQSObject o, VQSObject *root) {
    *root = g_nodes[o].root;
    return *root ? VQSObject_AddRef(*root) : 0;
}

// Only the local name counts; the namespace is ignored, as it is in fake_register_range. Two
// factories for the same element name in different namespaces would therefore share one slot.
inline int32_t fake_lookup(VQSObject, const TBWChar *, const TBWChar *local, VQSObject *factory) {
    auto it = g_factories.find(local ? local : u"");
    *factory = it == g_factories.end() ? nullptr : it->second;
    return *factory ? VQSObject_AddRef(*factory) : 0;
}
inline int32_t fake_register_range(VQSObject, VQSObject factory, const TBWChar *, uint32_t, uint32_t,
                                   const TBWChar *local) {
    // The reference is taken before the slot's old one is released, so registering the same
    // factory twice for a name keeps it alive and leaves the slot with exactly one reference. The
    // version range is not kept.
    VQSObject_AddRef(factory);
    VQSObject &slot = g_factories[local];
    if (slot) VQSObject_ReleaseRef(slot);
    slot = factory;
    return 0;
}

// The names of the Java invocation engine factories the stand-in Java core lists.
inline std::vector<std::u16string> g_engines;
inline int16_t fake_engines(VQSObject, TBWChar ***names, int32_t *count) {
    *names = nullptr;
    *count = static_cast<int32_t>(g_engines.size());
    // With no engines the caller gets a null list, a count of 0 and a success status, so nothing
    // is allocated that it would have to free.
    if (g_engines.empty()) return 0;
    *names = static_cast<TBWChar **>(zt_cmalloc(static_cast<ptrdiff_t>(sizeof(TBWChar *) * g_engines.size())));
    // The array and each name are separate allocations that nothing here keeps, so they belong to
    // the caller: two engines make three blocks to free.
    for (size_t i = 0; i < g_engines.size(); ++i) (*names)[i] = cp_strdupW(g_engines[i].c_str());
    return 0;
}

// Registers a class that implements no interface, on `base`, with `levelCount` tables
// (root first, null for a level of no own procedures). The object system's status.
inline int32_t register_plain_class(const char16_t *name, const char16_t *base, uint32_t baseVersion,
                                    int32_t levelCount, EPV *const *tables) {
    // The definition starts zeroed, so whatever is not set below, the interfaces included, stays
    // empty. `tables` must hold at least `levelCount` entries.
    tb::formmodel::ClassDefinition def{};
    def.name = name;
    def.base = base;
    def.baseVersion = baseVersion;
    def.levelCount = levelCount;
    for (int32_t i = 0; i < levelCount; ++i) def.levels[i].table = tables[i];
    return tb::formmodel::register_class_now(def);
}

// Registers a class of `levels` levels with one empty table of `slots` slots at the top,
// unless a class of that name is registered.
inline void stand_in(const char16_t *name, const char16_t *base, uint32_t baseVersion, int32_t levels,
                     int32_t slots) {
    uint32_t known = 0;
    // Status 0 means the class is known, whether from an earlier test or from its real
    // registration, and that one is kept. A test program that links the real interface class
    // therefore runs against it.
    if (VQSObject_LookupHighestClassVersionW(name, &known) == 0) return;
    static std::vector<std::vector<VQSProc>> storage; // tables live as long as the program
    // The words beyond the slots leave room for the table's own leading fields. All slots start
    // null, so these procedures can be inherited or overridden but not called as they are.
    std::vector<VQSProc> words(static_cast<size_t>(slots) + 3, nullptr);
    storage.push_back(words);
    // The address is taken from the vector inside `storage`, not from `words`, which ends with
    // this call. It stays good when `storage` grows, since moving a vector keeps its buffer.
    auto *table = reinterpret_cast<EPV *>(storage.back().data());
    table->slotCount = slots;
    table->version = kVersion;
    EPV *tables[4] = {};
    // Only the top level gets a table. With levels = 3, tables[2] is set and tables[0] and
    // tables[1] stay null; the array allows at most four levels.
    tables[levels - 1] = table;
    ASSERT_EQ(register_plain_class(name, base, baseVersion, levels, tables), 0);
}

class NodesTest : public svctest::ServiceTest {
  protected:
    void SetUp() override {
        // A fatal failure inside a called function only returns from that function, so it has to
        // be checked here to stop the set-up when the services did not start.
        ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
        tb::formmodel::nodes::forget_classes_for_tests();
        g_nodes.clear();
        g_factories.clear();
        const char16_t *root = u"com.vexo.VQSObject";
        constexpr uint32_t rootVersion = 0x02011300u;
        // Bases come before the classes derived from them: OMNode before Container, and Container
        // before Requirements and Requirement. The level count includes the root, so OMNode has 2,
        // Container 3 and Requirements 4.
        stand_in(u"com.Tamberly.formmodel.OMNode", root, rootVersion, 2, 6);
        stand_in(u"com.Tamberly.formmodel.Container", u"com.Tamberly.formmodel.OMNode", kVersion, 3, 9);
        stand_in(u"com.Tamberly.formmodel.NodeFactory", root, rootVersion, 2, 2);
        stand_in(u"com.Tamberly.formmodel.Requirements", u"com.Tamberly.formmodel.Container", kVersion, 4, 1);
        stand_in(u"com.Tamberly.formmodel.Requirement", u"com.Tamberly.formmodel.Container", kVersion, 4, 3);
        stand_in(u"com.Tamberly.formmodel.RequirementComponent", u"com.Tamberly.formmodel.OMNode", kVersion, 3, 1);
        stand_in(u"com.Tamberly.formmodel.RequirementAction", u"com.Tamberly.formmodel.OMNode", kVersion, 3, 1);
        stand_in(u"com.Tamberly.dom.UserDataHandler", root, rootVersion, 2, 1);
        stand_in(u"com.Tamberly.dom.Document", root, rootVersion, 3, Document_SlotCount);
        stand_in(u"com.Tamberly.formmodel.ObjectModelManager", root, rootVersion, 2, ObjectModelManager_SlotCount);
        stand_in(u"com.vexo.xfdl.FunctionCall", root, rootVersion, 2, 1);
        stand_in(u"com.vexo.java.JavaCore", u"com.vexo.GenericInterface", 0x01010300u, 3, JavaCore_SlotCount);
        register_fakes();
        // The classes under test are registered last, since they build on the interface classes
        // above. The first one that fails ends the set-up.
        for (auto reg : {VQS_StandardOMNode_RegisterClass, VQS_StandardContainer_RegisterClass,
                         VQS_StandardNodeFactory_RegisterClass, VQS_OMUtils_RegisterClass,
                         VQS_XFDL61DescriptionRequirementAction_RegisterClass,
                         VQS_XFDL61ClassRequirementComponent_RegisterClass,
                         VQS_XFDL61ClassInstanceRequirementComponent_RegisterClass,
                         VQS_XFDL61FunctionCallRequirementComponent_RegisterClass,
                         VQS_XFDL61JavaVMRequirementComponent_RegisterClass, VQS_XFDL61Requirement_RegisterClass,
                         VQS_XFDL61Requirements_RegisterClass})
            ASSERT_EQ(reg(), 0);
    }
    void TearDown() override {
        // The factories' references go back while the object system still runs;
        // ServiceTest::TearDown must stay the last step.
        for (auto &kv : g_factories) VQSObject_ReleaseRef(kv.second);
        g_factories.clear();
        // The DOM ends: every node is deleted as the DOM deletes it.
        std::vector<VQSObject> all;
        // The nodes are listed first so that both passes below work on the same objects, even if a
        // handler's call to a fake adds to the map.
        for (auto &kv : g_nodes) all.push_back(kv.first);
        // All nodes are deleted before any is released, because a handler run for one node may
        // still reach its parent, its document or another node.
        for (VQSObject o : all) delete_node(o);
        for (VQSObject o : all) VQSObject_ReleaseRef(o);
        g_nodes.clear();
        ServiceTest::TearDown();
    }

    static void register_fakes() {
        // The tables are static because the registered classes go on using them after this
        // function returns. Every set-up fills the same memory with the same values again.
        static std::vector<VQSProc> node(Node_SlotCount + 3, nullptr), doc(Document_SlotCount + 3, nullptr),
            element(Element_SlotCount + 3, nullptr), manager(ObjectModelManager_SlotCount + 3, nullptr);
        auto *n = reinterpret_cast<EPV *>(node.data());
        n->slotCount = Node_SlotCount;
        n->version = Node_VERSION;
        // The cast switches off type checking, so each fake must have exactly the parameters and
        // return type of the slot's procedure. Slots not set here stay null: when a class under
        // test starts to call another DOM procedure, a fake for it has to be added.
        n->slots[Node_Slot_GetNodeType] = reinterpret_cast<VQSProc>(&fake_type);
        n->slots[Node_Slot_GetOwnerDocument] = reinterpret_cast<VQSProc>(&fake_owner);
        n->slots[Node_Slot_GetNamespaceURI] = reinterpret_cast<VQSProc>(&fake_ns);
        n->slots[Node_Slot_GetLocalName] = reinterpret_cast<VQSProc>(&fake_local);
        n->slots[Node_Slot_SetUserData] = reinterpret_cast<VQSProc>(&fake_set_user_data);
        n->slots[Node_Slot_GetUserData] = reinterpret_cast<VQSProc>(&fake_get_user_data);
        n->slots[Node_Slot_GetFirstChildByType] = reinterpret_cast<VQSProc>(&fake_first_child);
        n->slots[Node_Slot_GetNextSiblingByType] = reinterpret_cast<VQSProc>(&fake_next_sibling);
        n->slots[Node_Slot_IsInXFDLNamespace] = reinterpret_cast<VQSProc>(&fake_in_xfdl);
        n->slots[Node_Slot_CheckLocalName] = reinterpret_cast<VQSProc>(&fake_check_local);
        auto *d = reinterpret_cast<EPV *>(doc.data());
        d->slotCount = Document_SlotCount;
        d->version = Document_VERSION;
        d->slots[Document_Slot_GetDocumentElement] = reinterpret_cast<VQSProc>(&fake_document_element);
        auto *e = reinterpret_cast<EPV *>(element.data());
        e->slotCount = Element_SlotCount;
        e->version = Element_VERSION;
        e->slots[Element_Slot_GetXFDLValue] = reinterpret_cast<VQSProc>(&fake_value);
        e->slots[Element_Slot_SetXFDLByReference] = reinterpret_cast<VQSProc>(&fake_set_by_reference);
        e->slots[Element_Slot_GetSingleByReference] = reinterpret_cast<VQSProc>(&fake_single_by_reference);
        // The tables run from the root up: nothing of its own for the root, the node procedures at
        // level 1 and the element procedures at level 2. The document class shares the same node
        // table.
        EPV *elementTables[] = {nullptr, n, e};
        ASSERT_EQ(register_plain_class(kFakeNodeClass, u"com.vexo.VQSObject", 0x02011300u, 3, elementTables), 0);
        EPV *documentTables[] = {nullptr, n, d};
        // Documents are of the DOM's document class, so that queries registered for it reach them.
        ASSERT_EQ(register_plain_class(kFakeDocumentClass, u"com.Tamberly.dom.Document", kVersion, 3, documentTables),
                  0);
        auto *m = reinterpret_cast<EPV *>(manager.data());
        m->slotCount = ObjectModelManager_SlotCount;
        m->version = ObjectModelManager_VERSION;
        m->slots[ObjectModelManager_Slot_LookupNodeFactory] = reinterpret_cast<VQSProc>(&fake_lookup);
        m->slots[ObjectModelManager_Slot_RegisterNodeFactoryRange] = reinterpret_cast<VQSProc>(&fake_register_range);
        EPV *managerTables[] = {nullptr, m};
        ASSERT_EQ(register_plain_class(kFakeManagerClass, u"com.vexo.VQSObject", 0x02011300u, 2, managerTables), 0);
        static std::vector<VQSProc> java(JavaCore_SlotCount + 3, nullptr);
        auto *j = reinterpret_cast<EPV *>(java.data());
        j->slotCount = JavaCore_SlotCount;
        j->version = JavaCore_VERSION;
        j->slots[JavaCore_Slot_JCGetInvocationEngineList] = reinterpret_cast<VQSProc>(&fake_engines);
        // The base is itself one level above the root, so the Java core's procedures belong at
        // level 2 and the two levels below add none.
        EPV *javaTables[] = {nullptr, nullptr, j};
        ASSERT_EQ(register_plain_class(kFakeJavaCoreClass, u"com.vexo.GenericInterface", 0x01010300u, 3, javaTables),
                  0);
    }

    // The stand-in manager in the registry, as start-up registers the real one.
    static void start_manager() {
        VQSObject m = VQSObject_AllocateObjectW(kFakeManagerClass, kVersion, 0, 0);
        ASSERT_NE(m, nullptr);
        int32_t st = VQXRegisterInterfaceW(VQSGetGlobalVQXW(), m, u"com.Tamberly.formmodel.ObjectModelManager",
                                           kVersion, kVersion, kVersion, 0, nullptr, 0, nullptr);
        ASSERT_EQ(st, 0);
        // The local reference is given up once the object is registered; from then on it lives by
        // what the registry holds.
        VQSObject_ReleaseRef(m);
    }

    // The stand-in Java core in the registry, listing `engines`.
    static void start_java(std::vector<std::u16string> engines) {
        // The list is global because fake_engines reads it at each call. A test can therefore
        // change g_engines after the start and the next call sees it.
        g_engines = std::move(engines);
        VQSObject j = VQSObject_AllocateObjectW(kFakeJavaCoreClass, kVersion, 0, 0);
        ASSERT_NE(j, nullptr);
        ASSERT_EQ(VQXRegisterInterfaceW(VQSGetGlobalVQXW(), j, u"com.vexo.java.JavaCore", kVersion, kVersion, kVersion,
                                        0, nullptr, 0, nullptr),
                  0);
        VQSObject_ReleaseRef(j);
    }

    // A DOM node of the stand-in DOM (the test's reference is released at the end).
    static VQSObject make_node(const std::u16string &ns, const std::u16string &local, uint16_t type = 1) {
        // Type 9 is the DOM's document node type and selects the fake document class, whose level
        // 2 has the document procedures; every other type gets the element ones. The caller must
        // not release the returned object, as its one reference belongs to TearDown.
        VQSObject o = VQSObject_AllocateObjectW(type == 9 ? kFakeDocumentClass : kFakeNodeClass, kVersion, 0, 0);
        EXPECT_NE(o, nullptr);
        FakeNode &f = g_nodes[o];
        f.ns = ns;
        f.local = local;
        f.type = type;
        return o;
    }

    // A document with its root element.
    static VQSObject make_document(VQSObject *root) {
        VQSObject doc = make_node(u"", u"#document", 9);
        *root = make_node(u"urn:form", u"XFDL");
        // The root is linked only as the document's element, not as a child: fake_first_child on
        // the document gives null, and the root has no parent and no siblings.
        g_nodes[doc].root = *root;
        g_nodes[*root].document = doc;
        return doc;
    }

    // An XFDL element under `parent` (none: a detached one) with its value.
    static VQSObject child(VQSObject parent, const std::u16string &local, const std::u16string &value = u"",
                           const std::u16string &ns = kXFDL) {
        VQSObject o = make_node(ns, local);
        g_nodes[o].value = value;
        if (parent) {
            g_nodes[o].parent = parent;
            // The owner is copied from the parent, so the parent should be the root or an element
            // below it; a document's own owner is null. A detached element has no owner document
            // either.
            g_nodes[o].document = g_nodes[parent].document;
            // Appending makes the order of calls the document order: after child(p, u"a") and
            // child(p, u"b"), the next sibling of "a" is "b".
            g_nodes[parent].children.push_back(o);
        }
        return o;
    }

    // The DOM deletes the node: each handler hears of it ("formNodeP" first), then the
    // store gives back the references it held.
    static void delete_node(VQSObject o) {
        FakeNode &f = g_nodes[o];
        // This entry is looked up on its own because the map is sorted by key: in one pass, a key
        // beginning with "com." would be told before "formNodeP".
        auto fn = f.userData.find(u"formNodeP");
        if (fn != f.userData.end() && fn->second.handler)
            UserDataHandler_HandleW(fn->second.handler, 3, u"formNodeP", fn->second.data, nullptr, nullptr);
        for (auto &e : f.userData)
            if (e.first != u"formNodeP" && e.second.handler)
                UserDataHandler_HandleW(e.second.handler, 3, e.first.c_str(), e.second.data, nullptr, nullptr);
        // The references are released in a separate pass, so that every handler runs while the
        // data and handlers of all the other entries are still held.
        for (auto &e : f.userData)
            if (e.first != u"formNodeP") {
                if (e.second.data) VQSObject_ReleaseRef(e.second.data);
                if (e.second.handler) VQSObject_ReleaseRef(e.second.handler);
            }
        // With the entries gone, a second delete_node on the same node tells nobody and releases
        // nothing. A test may thus delete a node itself and leave the rest to TearDown.
        f.userData.clear();
    }

    // Whether the calling thread's error system holds a record of that location and message.
    static bool thread_has(int32_t location, int32_t message) {
        VQSObject manager = nullptr, system = nullptr;
        // Without an error manager or an error system for the thread there can be no record, so
        // the answer is false and not a test failure.
        if (VQSErrorManager_GetSingleton(&manager) != 0 || !manager) return false;
        VQSErrorManager_GetCurrentErrorSystem(manager, &system);
        VQSObject_ReleaseRef(manager);
        if (!system) return false;
        VQSObject *list = nullptr;
        int32_t count = 0;
        VQSErrorSystem_GetErrorList(system, &list, &count);
        bool found = false;
        for (int32_t i = 0; i < count; ++i) {
            int32_t loc = 0, msg = 0;
            VQSError_GetErrorLocation(list[i], &loc);
            VQSError_GetErrorMessage(list[i], &msg);
            // Both numbers must be in the same record: records (5, 1) and (6, 2) do not answer for
            // (5, 2). The loop runs to the end, and the list and the system are released after it
            // whatever was found.
            found = found || (loc == location && msg == message);
        }
        if (list) VQSObject_ReleaseRefListW(list, count);
        VQSObject_ReleaseRef(system);
        return found;
    }

    static int32_t refs(VQSObject o) {
        // Should the count not be delivered, -1 remains, which matches no real count, so a
        // comparison in a test fails instead of passing by chance.
        int32_t n = -1;
        VQSObject_GetRefCount(o, &n);
        return n;
    }
};

} // namespace nodestest
