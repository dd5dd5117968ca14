// Shared pieces of the node classes' tests: the object system running with the real node
// classes registered, documents wrapped as objects, calls through an object's own method
// table, and results taken into C++ values.
#pragma once

// The source unit of the records the node helpers register in the tests.
#ifndef XDOM_SOURCE
#define XDOM_SOURCE "xdom/tests/nodes"
#endif

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Attr_impl.h"
#include "CharacterData_impl.h"
#include "DocumentTraversal_impl.h"
#include "DocumentType_impl.h"
#include "Document_impl.h"
#include "Element_impl.h"
#include "Entity_impl.h"
#include "NamedNodeMap_impl.h"
#include "NodeFilter_impl.h"
#include "NodeIterator_impl.h"
#include "NodeList_impl.h"
#include "Node_impl.h"
#include "Notation_impl.h"
#include "ProcessingInstruction_impl.h"
#include "Text_impl.h"
#include "TreeWalker_impl.h"
#include "UserDataHandler_impl.h"
#include "XFDLNodeFilter_impl.h"
#include "core_internals.h"
#include "module/registration.h"
#include "nodes/node_common.h"
#include "nodes/xerces_node.h"
#include "tamberly/cp_string.h"
#include "traversal/traversal.h"
#include "xdom_fixture.h"

namespace nodestest {

using namespace xdomtest;

// No out-parameter for the object a method gives back.
inline constexpr VQSObject *kNoOut = nullptr;

// Calls method `slot` of interface level `level` through the object's own table.
template <class SlotW, class... A> int32_t call(int32_t level, int32_t slot, VQSObject o, A... args) {
    SlotW proc = tb::xdom::nodes::own_slot<SlotW>(o, level, slot);
    if (!proc) {
        ADD_FAILURE() << "empty slot " << slot << " at level " << level;
        return -9999;
    }
    return proc(o, args...);
}
// M(Node, GetNodeName, object, &out): the method of the object's class.
#define M(I, Method, ...) ::nodestest::call<I##_##Method##_SlotW>(I##_LEVEL, I##_Slot_##Method, __VA_ARGS__)
// Whether the object's table leaves the method empty.
#define EMPTY_SLOT(I, Method, o) \
    (::tb::xdom::nodes::own_slot<I##_##Method##_SlotW>((o), I##_LEVEL, I##_Slot_##Method) == nullptr)

// A string result taken over (freed); "<null>" stands for none.
inline std::u16string take(TBWChar *s) {
    if (!s) return u"<null>";
    std::u16string r(s);
    cp_freeW(s);
    return r;
}
inline std::string narrow(const std::u16string &s) {
    std::string r;
    for (char16_t c : s) r += c < 128 ? static_cast<char>(c) : '?';
    return r;
}

// One reference on an object, given back at the end of the scope.
class Ref {
  public:
    Ref() = default;
    explicit Ref(VQSObject o) : o_(o) {}
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    Ref(Ref &&r) noexcept : o_(std::exchange(r.o_, nullptr)) {}
    Ref &operator=(Ref &&r) noexcept {
        if (this != &r) {
            reset();
            o_ = std::exchange(r.o_, nullptr);
        }
        return *this;
    }
    ~Ref() { reset(); }
    void reset() {
        if (o_) VQSObject_ReleaseRef(o_);
        o_ = nullptr;
    }
    VQSObject *out() {
        reset();
        return &o_;
    }
    VQSObject get() const { return o_; }
    operator VQSObject() const { return o_; }

  private:
    VQSObject o_ = nullptr;
};

inline int32_t refs(VQSObject o) {
    int32_t n = -1;
    VQSObject_GetRefCount(o, &n);
    return n;
}

// A parsed document (namespaces on, no external DTD read), owned by the caller.
inline x::DOMDocument *parse_local(const std::string &text) {
    need_xerces();
    x::XercesDOMParser parser;
    parser.setDoNamespaces(true);
    parser.setLoadExternalDTD(false);
    x::MemBufInputSource src(reinterpret_cast<const XMLByte *>(text.data()), text.size(), "test");
    parser.parse(src);
    return parser.adoptDocument();
}

// The DOM interface classes the node classes implement, declared as the DOM interface
// module declares them (a table of empty slots at the interface's own level).
inline TBStatus declare_dom_interfaces() {
    struct Iface {
        const char16_t *name;
        uint32_t version, minVersion;
        const char16_t *base;
        uint32_t baseVersion;
        int32_t level, slots;
    };
    const char16_t *node = u"com.Tamberly.dom.Node";
    const char16_t *cd = u"com.Tamberly.dom.CharacterData";
    const Iface ifaces[] = {
        {node, Node_VERSION, Node_MIN_VERSION, u"com.vexo.VQSObject", VQS_ROOT_VERSION, 1, Node_SlotCount},
        {u"com.Tamberly.dom.NamedNodeMap", NamedNodeMap_VERSION, NamedNodeMap_MIN_VERSION, u"com.vexo.VQSObject",
         VQS_ROOT_VERSION, 1, NamedNodeMap_SlotCount},
        {u"com.Tamberly.dom.NodeList", NodeList_VERSION, NodeList_MIN_VERSION, u"com.vexo.VQSObject",
         VQS_ROOT_VERSION, 1, NodeList_SlotCount},
        {u"com.Tamberly.dom.Element", Element_VERSION, Element_MIN_VERSION, node, Node_VERSION, 2,
         Element_SlotCount},
        {u"com.Tamberly.dom.Document", Document_VERSION, Document_MIN_VERSION, node, Node_VERSION, 2,
         Document_SlotCount},
        {u"com.Tamberly.dom.Attr", Attr_VERSION, Attr_MIN_VERSION, node, Node_VERSION, 2, Attr_SlotCount},
        {cd, CharacterData_VERSION, CharacterData_MIN_VERSION, node, Node_VERSION, 2, CharacterData_SlotCount},
        {u"com.Tamberly.dom.Text", Text_VERSION, Text_MIN_VERSION, cd, CharacterData_VERSION, 3, Text_SlotCount},
        {u"com.Tamberly.dom.CDATASection", 0x01000300, 0x01000300, u"com.Tamberly.dom.Text", Text_VERSION, 4, 0},
        {u"com.Tamberly.dom.Comment", 0x01000300, 0x01000300, cd, CharacterData_VERSION, 3, 0},
        {u"com.Tamberly.dom.ProcessingInstruction", ProcessingInstruction_VERSION,
         ProcessingInstruction_MIN_VERSION, node, Node_VERSION, 2, ProcessingInstruction_SlotCount},
        {u"com.Tamberly.dom.DocumentType", DocumentType_VERSION, DocumentType_MIN_VERSION, node, Node_VERSION, 2,
         DocumentType_SlotCount},
        {u"com.Tamberly.dom.Entity", Entity_VERSION, Entity_MIN_VERSION, node, Node_VERSION, 2, Entity_SlotCount},
        {u"com.Tamberly.dom.EntityReference", 0x01000300, 0x01000300, node, Node_VERSION, 2, 0},
        {u"com.Tamberly.dom.Notation", Notation_VERSION, Notation_MIN_VERSION, node, Node_VERSION, 2,
         Notation_SlotCount},
        {u"com.Tamberly.dom.DocumentFragment", 0x01000300, 0x01000300, node, Node_VERSION, 2, 0},
        {u"com.Tamberly.dom.UserDataHandler", UserDataHandler_VERSION, UserDataHandler_MIN_VERSION,
         u"com.vexo.VQSObject", VQS_ROOT_VERSION, 1, UserDataHandler_SlotCount},
    };
    for (const Iface &i : ifaces) {
        std::vector<unsigned char> table(sizeof(EPV) + sizeof(VQSProc) * static_cast<size_t>(i.slots));
        auto *t = reinterpret_cast<EPV *>(table.data());
        t->slotCount = i.slots;
        t->version = i.version;
        std::vector<unsigned char> d(sizeof(VQSClassDescriptor) + sizeof(EPV *) * static_cast<size_t>(i.level + 1));
        auto *desc = reinterpret_cast<VQSClassDescriptor *>(d.data());
        desc->levelCount = i.level + 1;
        desc->levels[i.level] = t;
        TBStatus st = VQSObject_RegisterClassW(i.name, i.version, i.minVersion, i.base, i.baseVersion, 0x402, desc);
        if (st != 0) return st;
    }
    return 0;
}

// Declares interface class `name` over the root, its own level an empty table of `Table`,
// with the method names of its C functions. DECLARE_INTERFACE(NodeFilter, name) names the
// generated pieces of an interface.
template <class Table, size_t N>
TBStatus declare_interface(const char16_t *name, void (*init)(EPV *, uint32_t), uint32_t version,
                           const TBMethodName (&names)[N]) {
    static Table table{};
    init(reinterpret_cast<EPV *>(&table), version);
    return tb::core::register_interface_class(name, u"com.vexo.VQSObject", VQS_ROOT_VERSION,
                                              {nullptr, reinterpret_cast<EPV *>(&table)}, names,
                                              static_cast<int32_t>(N), 1);
}
#define DECLARE_INTERFACE(I, name) \
    ::nodestest::declare_interface<I##_EPV>((name), &I##_InitTable, I##_VERSION, I##_MethodNames)

// The traversal interfaces declared as the DOM interface module declares them (XFDLNodeFilter
// over NodeFilter).
inline void declare_traversal_interfaces() {
    ASSERT_EQ(DECLARE_INTERFACE(DocumentTraversal, u"com.Tamberly.dom.traversal.DocumentTraversal"), 0);
    ASSERT_EQ(DECLARE_INTERFACE(NodeIterator, u"com.Tamberly.dom.traversal.NodeIterator"), 0);
    ASSERT_EQ(DECLARE_INTERFACE(TreeWalker, u"com.Tamberly.dom.traversal.TreeWalker"), 0);
    ASSERT_EQ(DECLARE_INTERFACE(NodeFilter, u"com.Tamberly.dom.traversal.NodeFilter"), 0);
    static XFDLNodeFilter_EPV xf{};
    XFDLNodeFilter_InitTable(reinterpret_cast<EPV *>(&xf), XFDLNodeFilter_VERSION);
    ASSERT_EQ(tb::core::register_interface_class(u"com.Tamberly.dom.traversal.XFDLNodeFilter",
                                                 u"com.Tamberly.dom.traversal.NodeFilter", NodeFilter_VERSION,
                                                 {nullptr, nullptr, reinterpret_cast<EPV *>(&xf)},
                                                 XFDLNodeFilter_MethodNames, 1, 1),
              0);
}

// The Xerces traversal classes registered, the document's traversal class through
// `document_traversal`.
inline void register_traversal_classes(TBStatus (*document_traversal)()) {
    for (auto reg : {document_traversal, &tb::xdom::VQS_XercesNodeIterator_RegisterClass,
                     &tb::xdom::VQS_XercesTreeWalker_RegisterClass, &tb::xdom::VQS_XercesNodeFilter_RegisterClass,
                     &tb::xdom::VQS_XercesXFDLNodeFilter_RegisterClass})
        ASSERT_EQ(reg(), 0);
}

// A test's own class of one level over interface `iface`, taking `table`. The guard is
// cleared first, so each test's fresh object system gets the class again.
inline TBStatus register_own_class(const char16_t *name, const char16_t *iface, EPV *table,
                                   tb::xdom::ClassGuard &guard) {
    guard = tb::xdom::ClassGuard{};
    return tb::xdom::register_one_level_class(name, iface, table, 1, nullptr, nullptr, guard);
}

// Registers a user-data handler class whose Handle is `handle` (its table lives as long as
// the class) and makes one handler of it; null when either fails.
using HandleFunction = int32_t (*)(VQSObject, int16_t, const TBWChar *, VQSObject, VQSObject, VQSObject);
inline Ref handler_of_class(const char16_t *name, UserDataHandler_EPV &table, HandleFunction handle,
                     tb::xdom::ClassGuard &guard) {
    UserDataHandler_InitTable(reinterpret_cast<EPV *>(&table), UserDataHandler_VERSION);
    table.Handle = reinterpret_cast<UserDataHandler_Handle_SlotA>(handle);
    tb::xdom::ClassDefinition def{};
    def.name = name;
    def.interfaceName = u"com.Tamberly.dom.UserDataHandler";
    def.interfaceVersion = UserDataHandler_VERSION;
    def.flags = tb::xdom::kClassFlags;
    def.location = 1;
    def.levelCount = 2;
    def.levels[1] = {reinterpret_cast<EPV *>(&table), nullptr};
    EXPECT_EQ(tb::xdom::register_class(def, guard), 0);
    return Ref(VQSObject_AllocateObjectW(name, 0x01000300, -1, 0));
}

// The object system with the node classes registered.
class NodesTest : public svctest::ServiceTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
        need_xerces();
        tb::xdom::forget_tokens_for_tests();
        tb::xdom::nodes::forget_node_classes_for_tests();
        ASSERT_EQ(declare_dom_interfaces(), 0);
        ASSERT_EQ(tb::xdom::nodes::register_node_classes(), 0);
    }
    void TearDown() override {
        // Node wrappers are pooled: the pools are emptied before the object system ends.
        EXPECT_EQ(tb::core::VQSObject_PurgeCache(), 0);
        tb::xdom::forget_tokens_for_tests();
        tb::xdom::nodes::forget_node_classes_for_tests();
        ServiceTest::TearDown();
    }
    // The wrapper of a parsed document; the document goes when the wrapper does.
    static Ref wrap_document(const std::string &text) {
        x::DOMDocument *doc = parse_local(text);
        EXPECT_NE(doc, nullptr);
        Ref r;
        EXPECT_EQ(tb::xdom::Xerces_ConvertToTamberly(doc, r.out()), 0);
        return r;
    }
    static Ref wrap(const x::DOMNode *n) {
        Ref r;
        EXPECT_EQ(tb::xdom::Xerces_ConvertToTamberly(n, r.out()), 0);
        return r;
    }
    static x::DOMNode *node_of(VQSObject o) {
        x::DOMNode *n = nullptr;
        EXPECT_EQ(tb::xdom::Xerces_ConvertToXerces(o, &n), 0);
        return n;
    }
    static x::DOMDocument *doc_of(VQSObject o) { return static_cast<x::DOMDocument *>(node_of(o)); }
    static x::DOMElement *root_of(VQSObject doc) { return doc_of(doc)->getDocumentElement(); }
    // A record of the module with that location and message.
    static bool recorded(int32_t location, int32_t message) { return Recorder::has(location, message); }
};

// Runs a Python 3 program with one argument and gives what it printed.
inline std::string run_python(const std::string &program, const std::string &arg) {
    char scriptPath[] = "/tmp/xdom_nodes_py_XXXXXX";
    int fd = mkstemp(scriptPath);
    if (fd < 0) return {};
    {
        std::ofstream f(scriptPath);
        f << program;
    }
    close(fd);
    std::string cmd = std::string("python3 ") + scriptPath + " '" + arg + "'";
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    std::remove(scriptPath);
    return out;
}

} // namespace nodestest
