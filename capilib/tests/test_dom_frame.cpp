// The DOM C functions against fake objects: one table over the interfaces for the
// common steps (null object, veto, too-old table, by-procedure refusal, installer
// chains), and the places where a DOM method departs from them: 16-bit presets,
// the optional IsTransient, several optional list outs, a string-array argument,
// required result addresses, the second id ranges and the registry singleton.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AbstractView.h"
#include "Attr.h"
#include "CDATASection.h"
#include "CharacterData.h"
#include "Comment.h"
#include "DOMBuilder.h"
#include "DOMBuilderFilter.h"
#include "DOMConfiguration.h"
#include "DOMError.h"
#include "DOMErrorHandler.h"
#include "DOMImplementation.h"
#include "DOMImplementationList.h"
#include "DOMImplementationRegistry_impl.h"
#include "DOMImplementationSource.h"
#include "DOMInputSource.h"
#include "DOMLocator.h"
#include "Document.h"
#include "DocumentFragment.h"
#include "DocumentType.h"
#include "DocumentView.h"
#include "Element.h"
#include "Entity.h"
#include "EntityReference.h"
#include "NamedNodeMap.h"
#include "Node.h"
#include "NodeList.h"
#include "Notation.h"
#include "ProcessingInstruction.h"
#include "NodeFilter.h"
#include "NodeIterator.h"
#include "QName.h"
#include "SAXInputSource.h"
#include "SimpleNodeList.h"
#include "TreeWalker.h"
#include "TypeInfo.h"
#include "XPathNamespace.h"
#include "Text.h"
#include "capiruntime/frame/seam.h"
#include "fake_frame.h"
#include "object_rows.h"
#include "tamberly/cp_string.h"

namespace {

using namespace frametest;
using Call = RootCall;

// An object with up to five method tables of 70 slots each; level 0 is the root.
constexpr int kLevels = 5;
struct Object : FakeObject<kLevels, 70> {
    // Every level of the chain at the given version with all 70 slots.
    explicit Object(uint32_t version = 0x01020300u, uint16_t flags = 0)
        : FakeObject(kLevels, version, flags) {}
};

class DomFrame : public FrameTest {};

int16_t veto_hook(VQSObject, int32_t) { return 42; }

// One getter with an object out per interface: (object) -> status, and its by-procedure
// form; the out they wrote lands in g_out.
#define ROW FRAMETEST_OBJECT_ROW
const Row kRows[] = {
    ROW(Node, GetParentNode, 1, 4, 114423),
    ROW(Element, GetSchemaTypeInfo, 2, 16, 115559),
    ROW(Document, GetDocumentElement, 2, 2, 115017),
    ROW(Attr, GetOwnerElement, 2, 4, 115423),
    ROW(DocumentType, GetEntities, 2, 1, 116314),
    ROW(DOMError, GetLocation, 1, 3, 115920),
    ROW(DOMLocator, GetRelatedNode, 1, 3, 116120),
    ROW(DOMBuilder, GetConfig, 1, 0, 122411),
    ROW(AbstractView, GetDocument, 1, 0, 119011),
    ROW(DocumentView, GetDefaultView, 1, 0, 119111),
    ROW(NodeIterator, GetRoot, 1, 0, 119311),
    ROW(TreeWalker, GetRoot, 1, 0, 119511),
    ROW(XPathNamespace, GetOwnerElement, 2, 0, 122211),
    ROW(SAXInputSource, GetDataPool, 1, 5, 124226),
};
#undef ROW

TEST_F(DomFrame, CommonStepsOverTheInterfaces) {
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.name);
        SetUp();
        // The interfaces start at 1.0.0; the hook's status 42 is the cause.
        expect_common_steps<Object>(r, [] { return Object(0x01000200u); }, veto_hook, 42, 7);
    }
}

void any_proc() {}

// Installers: own ids fill the own level, others run down the chain to the root.
TEST_F(DomFrame, InstallerChains) {
    using Installer = int32_t (*)(VQSObject, VQSProc, int32_t);
    const struct {
        const char *what;
        Installer install;
        int32_t id;
        int32_t level, slot; // -1: reaches the root
        bool wide;
    } cases[] = {
        {"Node own, first range", Node_SetObjectProc, 114411, 1, 0, false},
        {"Node method 63, second range", Node_SetObjectProc, 130301, 1, 63, false},
        {"Node method 65", Node_SetObjectProcW, 130307, 1, 65, true},
        {"Node implementation id", Node_SetObjectProc, 114599, -1, -1, false},
        {"Element own, second range", Element_SetObjectProc, 119902, 2, 30, false},
        {"Element IsTransient", Element_SetObjectProcW, 119944, 2, 44, true},
        {"Element passes Node's id", Element_SetObjectProc, 114420, 1, 3, false},
        {"Document implementation id", Document_SetObjectProc, 115010, -1, -1, false},
        {"Document clone", Document_SetObjectProc, 722, -1, -1, false},
        {"Comment to CharacterData", Comment_SetObjectProcW, 115311, 2, 0, true},
        {"CDATASection to Text", CDATASection_SetObjectProc, 115611, 3, 0, false},
        {"CDATASection to CharacterData", CDATASection_SetObjectProc, 115317, 2, 2, false},
        {"CDATASection to Node", CDATASection_SetObjectProcW, 114411, 1, 0, true},
        {"Text: Notation's id is no one's", Text_SetObjectProcW, 116411, -1, -1, true},
        {"DocumentFragment to Node", DocumentFragment_SetObjectProc, 114420, 1, 3, false},
        {"EntityReference to Node", EntityReference_SetObjectProcW, 114411, 1, 0, true},
        {"SimpleNodeList to NodeList", SimpleNodeList_SetObjectProcW, 114614, 1, 1, true},
        {"SimpleNodeList own", SimpleNodeList_SetObjectProc, 117814, 2, 1, false},
        {"Attr own", Attr_SetObjectProc, 115429, 2, 6, false},
        {"Entity own", Entity_SetObjectProc, 116535, 2, 8, false},
        {"Notation own", Notation_SetObjectProc, 116414, 2, 1, false},
        {"ProcessingInstruction own", ProcessingInstruction_SetObjectProcW, 116717, 2, 2, true},
        {"DOMConfiguration own", DOMConfiguration_SetObjectProc, 123417, 1, 2, false},
        {"DOMImplementationList own", DOMImplementationList_SetObjectProc, 123514, 1, 1, false},
        {"DOMImplementationSource own", DOMImplementationSource_SetObjectProc, 114714, 1, 1, false},
        {"DOMErrorHandler own", DOMErrorHandler_SetObjectProc, 116011, 1, 0, false},
        {"DOMInputSource between ids", DOMInputSource_SetObjectProc, 122512, -1, -1, false},
        {"DOMImplementation own", DOMImplementation_SetObjectProcW, 114820, 1, 3, true},
        {"XPathNamespace own", XPathNamespace_SetObjectProcW, 122211, 2, 0, true},
        {"XPathNamespace to Node, second range", XPathNamespace_SetObjectProc, 130304, 1, 64, false},
        {"NodeFilter own", NodeFilter_SetObjectProcW, 119411, 1, 0, true},
        {"TreeWalker between ids", TreeWalker_SetObjectProc, 119512, -1, -1, false},
        {"SAXInputSource data pool slot", SAXInputSource_SetObjectProc, 124226, 1, 5, false},
        {"SAXInputSource clone", SAXInputSource_SetObjectProcW, 722, -1, -1, true},
        {"QName own", QName_SetObjectProcW, 124017, 1, 2, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Object o;
        EXPECT_EQ(c.install(o.get(), any_proc, c.id), 0);
        if (c.level < 0) {
            ASSERT_EQ(g_rootCalls.size(), 1u);
            EXPECT_EQ(g_rootCalls[0], (Call{c.id, c.wide ? 1 : 0}));
            for (int l = 1; l < kLevels; ++l)
                for (VQSProc p : o.tables[l].slots) EXPECT_EQ(p, nullptr);
            continue;
        }
        EXPECT_TRUE(g_rootCalls.empty());
        EXPECT_EQ(o.tables[c.level].slots[c.slot], any_proc);
        // The wide installer always marks; the narrow one only on an object with kinds.
        if (c.wide) {
            EXPECT_EQ(g_marks, (std::vector<Mark>{{c.level, c.slot, 0}}));
        } else {
            EXPECT_TRUE(g_marks.empty());
        }
    }
    // Id 0 and a null object: 107 under the installer's own id.
    Object o;
    EXPECT_EQ(Element_SetObjectProc(o.get(), any_proc, 0), -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 115502, 107, ""}));
    EXPECT_EQ(EntityReference_SetObjectProcW(nullptr, any_proc, 114411), -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 116603, 107, ""}));
}

// The kind is marked before the procedure is stored: a failed marking stores nothing,
// and the base's failure is passed on under the derived installer's id.
TEST_F(DomFrame, InstallerMarksBeforeStoring) {
    Object o(0x01020300u, VQS_OBJ_PER_SLOT_KINDS);
    g_markStatus = 108;
    EXPECT_EQ(Node_SetObjectProc(o.get(), any_proc, 114411), 108);
    EXPECT_EQ(o.tables[1].slots[0], nullptr);
    EXPECT_EQ(g_records.back(), (Record{32, 108, 114402, 118, ""}));
    EXPECT_EQ(Attr_SetObjectProcW(o.get(), any_proc, 114411), 108);
    EXPECT_EQ(o.tables[1].slots[0], nullptr);
    EXPECT_EQ(g_records.back(), (Record{32, 108, 115403, 118, ""}));
    g_markStatus = 0;
    EXPECT_EQ(Node_SetObjectProc(o.get(), any_proc, 114411), 0);
    EXPECT_EQ(o.tables[1].slots[0], any_proc);
    EXPECT_EQ(g_marks.back(), (Mark{1, 0, -1}));
}

// ---- presets ----

int32_t fail_proc(VQSObject, void *) { return 5; }

TEST_F(DomFrame, PresetsOfSixteenBitAndBooleanOuts) {
    Object o;
    for (int l = 1; l < kLevels; ++l)
        for (auto &s : o.tables[l].slots) s = reinterpret_cast<VQSProc>(fail_proc);
    uint16_t type = 7;
    EXPECT_EQ(Node_GetNodeType(o.get(), &type), -1);
    EXPECT_EQ(type, 0xFFFF);
    uint16_t position = 7;
    // The other node is required: given, so that the failing slot is reached.
    EXPECT_EQ(Node_CompareDocumentPosition(o.get(), o.get(), &position), -1);
    EXPECT_EQ(position, 0);
    int16_t locks = 7;
    EXPECT_EQ(Node_GetSigLockCount(o.get(), &locks), -1);
    EXPECT_EQ(locks, -1);
    int16_t severity = 7;
    EXPECT_EQ(DOMError_GetSeverity(o.get(), &severity), -1);
    EXPECT_EQ(severity, -1);
    int32_t flag = 7;
    EXPECT_EQ(Attr_GetSpecified(o.get(), &flag), -1);
    EXPECT_EQ(flag, -1);
    // The load-and-save family presets a 16-bit answer to 0, in its own two bytes only.
    uint16_t answers[2] = {7, 7};
    EXPECT_EQ(DOMBuilderFilter_AcceptNode(o.get(), nullptr, &answers[0]), -1);
    EXPECT_EQ(answers[0], 0);
    EXPECT_EQ(answers[1], 7);
    // A node filter's verdict is preset to -1 (the node is required: given, so that the
    // failing slot is reached).
    int16_t verdict = 7;
    EXPECT_EQ(NodeFilter_AcceptNode(o.get(), o.get(), &verdict), -1);
    EXPECT_EQ(verdict, -1);
    uint32_t length = 7;
    EXPECT_EQ(NamedNodeMap_GetLength(o.get(), &length), -1);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(g_records.back(), (Record{32, 5, 115223, 118, ""}));
}

// Methods that a newer table version brought: Document's event and compute systems,
// the input source's data pool, Node's later methods.
TEST_F(DomFrame, MethodsOfNewerVersions) {
    Object o(0x01000300u);
    for (int l = 1; l < kLevels; ++l)
        for (auto &s : o.tables[l].slots) s = reinterpret_cast<VQSProc>(give_object);
    VQSObject out = kStale;
    EXPECT_EQ(Document_GetDocumentElement(o.get(), &out), 0);
    EXPECT_EQ(Document_GetEventSystem(o.get(), &out), -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 115125, 749, ""}));
    EXPECT_EQ(Document_GetComputeSystemByProc(o.get(), reinterpret_cast<VQSProc>(give_object), -1, -1, &out), -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 115128, 749, ""}));
    EXPECT_EQ(DOMInputSource_GetDataPool(o.get(), &out), -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 122541, 749, ""}));
    EXPECT_EQ(Node_GetOldNextSibling(o.get(), &out), -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 114582, 749, ""}));
    int32_t controlled = 0;
    o.tables[1].version = 0x01010300u;
    EXPECT_EQ(Node_IsControlled(o.get(), &controlled), -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 130307, 749, ""}));
    EXPECT_EQ(controlled, -1);
    o.tables[1].version = 0x01020300u;
    EXPECT_EQ(Node_GetOldNextSibling(o.get(), &out), 0);
}

// IsTransient is optional: a table without it answers success with false.
TEST_F(DomFrame, IsTransientIsOptional) {
    int32_t transient = 0;
    Object empty;
    EXPECT_EQ(Element_IsTransient(empty.get(), &transient), 0);
    EXPECT_EQ(transient, -1);
    Object old(0x01000300u);
    transient = 0;
    EXPECT_EQ(Element_IsTransient(old.get(), &transient), 0);
    EXPECT_EQ(transient, -1);
    transient = 0;
    EXPECT_EQ(Element_IsTransientByProc(old.get(), reinterpret_cast<VQSProc>(fail_proc), -1, -1, &transient), 0);
    EXPECT_EQ(transient, -1);
    EXPECT_TRUE(g_records.empty());
    EXPECT_EQ(Element_IsTransient(nullptr, &transient), -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 119944, 107, ""}));
}

// ---- string kinds ----

int32_t wide_name(VQSObject, char16_t **out) {
    *out = cp_strdupW(u"item\u00e9");
    return 0;
}
std::string g_seenA;
std::u16string g_seenW;
int32_t take_two_narrow(VQSObject, const char *a, const char *b, VQSObject *out) {
    g_seenA = std::string(a ? a : "(null)") + "|" + (b ? b : "(null)");
    *out = kResult;
    return 0;
}

TEST_F(DomFrame, ConversionsBetweenKinds) {
    // A wide implementation reached through the narrow function: UTF-8 result.
    Object wide(0x01020300u, VQS_OBJ_ALL_WIDE);
    wide.tables[1].slots[0] = reinterpret_cast<VQSProc>(wide_name);
    char *name = nullptr;
    ASSERT_EQ(Node_GetNodeName(wide.get(), &name), 0);
    EXPECT_STREQ(name, "item\xc3\xa9");
    cp_freeA(name);
    char16_t *nameW = nullptr;
    ASSERT_EQ(Node_GetNodeNameW(wide.get(), &nameW), 0);
    EXPECT_EQ(std::u16string(nameW), u"item\u00e9");
    cp_freeW(nameW);

    // A narrow implementation of Document.CreateElementNS through the wide function:
    // both strings converted, a null staying null.
    Object narrow;
    narrow.tables[2].slots[13] = reinterpret_cast<VQSProc>(take_two_narrow);
    VQSObject out = nullptr;
    ASSERT_EQ(Document_CreateElementNSW(narrow.get(), nullptr, u"xfdl:page", &out), 0);
    EXPECT_EQ(g_seenA, "(null)|xfdl:page");
    EXPECT_EQ(out, kResult);

    // The first conversion failing: the second is not tried, nothing is called.
    g_seenA.clear();
    tb::frame::set_conversion_fault(0);
    EXPECT_EQ(Document_CreateElementNSW(narrow.get(), u"urn:a", u"b", &out), -1);
    EXPECT_EQ(g_seenA, "");
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(g_records.back().location, 115050);
    EXPECT_EQ(g_records.back().message, 118);

    // By procedure: caller wide, procedure narrow converts; a text method with an
    // unknown procedure kind is refused.
    out = nullptr;
    EXPECT_EQ(Document_CreateElementNSByProc(narrow.get(), reinterpret_cast<VQSProc>(take_two_narrow), 0, -1,
                                             reinterpret_cast<const char *>(u"urn:x"),
                                             reinterpret_cast<const char *>(u"y"), &out),
              0);
    EXPECT_EQ(g_seenA, "urn:x|y");
    EXPECT_EQ(Document_CreateElementNSByProc(narrow.get(), reinterpret_cast<VQSProc>(take_two_narrow), 0, 2,
                                             nullptr, nullptr, &out),
              -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 115050, 107, ""}));
}

// ---- type information ----

int32_t type_name_wide(VQSObject, char16_t **out) {
    *out = cp_strdupW(u"d\u00e9cimal");
    return 0;
}
int32_t type_namespace_narrow(VQSObject, char **out) {
    *out = cp_strdupA("http://www.w3.org/2001/XMLSchema");
    return 0;
}

// The installers mark the slots' kinds in the tables' own holders.
class TypeInfoFrame : public FrameTest {
  protected:
    TypeInfoFrame() : FrameTest(kServicesOwnMarks) {}
};

// The name and namespace of a type reach each caller in its own kind; an empty slot
// answers 749 and leaves null; the installers fill level 1 and hand other ids to the root.
TEST_F(TypeInfoFrame, NamesReachEveryKindOfCaller) {
    Object o(0x01020300u, VQS_OBJ_PER_SLOT_KINDS);
    ASSERT_EQ(TypeInfo_SetObjectProcW(o.get(), reinterpret_cast<VQSProc>(type_name_wide), 123611), 0);
    ASSERT_EQ(TypeInfo_SetObjectProc(o.get(), reinterpret_cast<VQSProc>(type_namespace_narrow), 123614), 0);
    EXPECT_EQ(o.tables[1].slots[0], reinterpret_cast<VQSProc>(type_name_wide));
    EXPECT_EQ(o.tables[1].slots[1], reinterpret_cast<VQSProc>(type_namespace_narrow));
    EXPECT_EQ(o.mark(1, 0), 0);
    EXPECT_EQ(o.mark(1, 1), -1);

    char *name = nullptr;
    ASSERT_EQ(TypeInfo_GetTypeName(o.get(), &name), 0);
    EXPECT_STREQ(name, "d\xc3\xa9" "cimal");
    cp_freeA(name);
    char16_t *nameW = nullptr;
    ASSERT_EQ(TypeInfo_GetTypeNameW(o.get(), &nameW), 0);
    EXPECT_EQ(std::u16string(nameW), u"d\u00e9cimal");
    cp_freeW(nameW);
    char16_t *nsW = nullptr;
    ASSERT_EQ(TypeInfo_GetTypeNamespaceW(o.get(), &nsW), 0);
    EXPECT_EQ(std::u16string(nsW), u"http://www.w3.org/2001/XMLSchema");
    cp_freeW(nsW);
    char *ns = nullptr;
    ASSERT_EQ(TypeInfo_GetTypeNamespaceByProc(o.get(), reinterpret_cast<VQSProc>(type_namespace_narrow), -1, -1, &ns),
              0);
    EXPECT_STREQ(ns, "http://www.w3.org/2001/XMLSchema");
    cp_freeA(ns);
    ASSERT_EQ(TypeInfo_GetTypeNameByProc(o.get(), reinterpret_cast<VQSProc>(type_name_wide), -1, 0, &name), 0);
    EXPECT_STREQ(name, "d\xc3\xa9" "cimal");
    cp_freeA(name);

    // An empty slot.
    Object empty;
    ns = reinterpret_cast<char *>(1);
    EXPECT_EQ(TypeInfo_GetTypeNamespace(empty.get(), &ns), -1);
    EXPECT_EQ(ns, nullptr);
    EXPECT_EQ(g_records.back().message, 749);
    // Another interface's id goes to the root's installer, which answers.
    EXPECT_EQ(TypeInfo_SetObjectProcW(empty.get(), any_proc, 115811), 0);
    EXPECT_EQ(g_rootCalls.back(), (Call{115811, 1}));
    for (VQSProc p : empty.tables[1].slots) EXPECT_EQ(p, nullptr);
    g_rootStatus = -3;
    EXPECT_EQ(TypeInfo_SetObjectProc(empty.get(), any_proc, 1), -3);
    EXPECT_EQ(g_records.back(), (Record{32, -3, 123602, 118, ""}));
}

// ---- several optional list outs ----

int g_namespacesMode = 0; // 0 give both lists, 1 give both then fail, 2 record the addresses
bool g_gotUris = false, g_gotPrefixes = false;
template <class C> C **make_list(std::initializer_list<const char *> items) {
    C **list = reinterpret_cast<C **>(cp_mallocA(static_cast<int32_t>(sizeof(C *) * items.size())));
    int i = 0;
    for (const char *s : items) {
        if constexpr (sizeof(C) == 1) {
            list[i++] = cp_strdupA(s);
        } else {
            std::u16string w(s, s + std::strlen(s));
            list[i++] = cp_strdupW(w.c_str());
        }
    }
    return list;
}
template <class C>
int32_t namespaces(VQSObject, C ***uris, int32_t *uriCount, C ***prefixes, int32_t *prefixCount) {
    g_gotUris = uris != nullptr;
    g_gotPrefixes = prefixes != nullptr;
    if (g_namespacesMode == 2) return 0;
    if (uris) {
        *uris = make_list<C>({"urn:a", "urn:b"});
        *uriCount = 2;
    }
    if (prefixes) {
        *prefixes = make_list<C>({"a", "xfdl"});
        *prefixCount = 2;
    }
    return g_namespacesMode == 1 ? 9 : 0;
}

TEST_F(DomFrame, ActiveNamespacesFreeEverythingOnFailure) {
    for (bool wideImpl : {false, true}) {
        SCOPED_TRACE(wideImpl ? "wide implementation" : "narrow implementation");
        Object o(0x01020300u, wideImpl ? VQS_OBJ_ALL_WIDE : 0);
        o.tables[1].slots[51] = wideImpl ? reinterpret_cast<VQSProc>(namespaces<char16_t>)
                                         : reinterpret_cast<VQSProc>(namespaces<char>);
        char **uris = nullptr, **prefixes = nullptr;
        int32_t nu = -5, np = -5;

        g_namespacesMode = 0;
        ASSERT_EQ(Node_GetActiveNamespaces(o.get(), &uris, &nu, &prefixes, &np), 0);
        ASSERT_EQ(nu, 2);
        ASSERT_EQ(np, 2);
        EXPECT_STREQ(uris[1], "urn:b");
        EXPECT_STREQ(prefixes[1], "xfdl");
        cp_freelistA(&uris, nu);
        cp_freelistA(&prefixes, np);

        // The implementation hands both lists out and fails: both are freed (the
        // sanitizer's leak check watches), the caller finds null and 0.
        g_namespacesMode = 1;
        EXPECT_EQ(Node_GetActiveNamespaces(o.get(), &uris, &nu, &prefixes, &np), -1);
        EXPECT_EQ(uris, nullptr);
        EXPECT_EQ(prefixes, nullptr);
        EXPECT_EQ(nu, 0);
        EXPECT_EQ(np, 0);
        EXPECT_EQ(g_records.back(), (Record{32, 9, 114564, 118, ""}));

        // A conversion failing on the second list frees the first one too.
        if (wideImpl) {
            g_namespacesMode = 0;
            tb::frame::set_conversion_fault(2);
            EXPECT_EQ(Node_GetActiveNamespaces(o.get(), &uris, &nu, &prefixes, &np), -1);
            EXPECT_EQ(uris, nullptr);
            EXPECT_EQ(prefixes, nullptr);
            EXPECT_EQ(nu, 0);
            EXPECT_EQ(np, 0);
            tb::frame::set_conversion_fault(-1);
        }

        // Each list is optional: a null address reaches the implementation as null.
        g_namespacesMode = 2;
        EXPECT_EQ(Node_GetActiveNamespaces(o.get(), nullptr, nullptr, &prefixes, &np), 0);
        EXPECT_FALSE(g_gotUris);
        EXPECT_TRUE(g_gotPrefixes);
        EXPECT_EQ(Node_GetActiveNamespaces(o.get(), nullptr, nullptr, nullptr, nullptr), 0);

        // A list asked for without the address of its count: 107, nothing touched.
        g_records.clear();
        uris = reinterpret_cast<char **>(kStale);
        EXPECT_EQ(Node_GetActiveNamespaces(o.get(), &uris, nullptr, &prefixes, &np), -1);
        EXPECT_EQ(uris, reinterpret_cast<char **>(kStale));
        EXPECT_EQ(g_records.back(), (Record{8, 0, 114564, 107, ""}));
        EXPECT_EQ(Node_GetActiveNamespacesByProc(o.get(), any_proc, -1, -1, nullptr, nullptr, &prefixes, nullptr), -1);
        EXPECT_EQ(g_records.back(), (Record{8, 0, 114564, 107, ""}));
    }
}

// ---- WriteToPool's prefix array ----

bool g_prefixesNull = true;
int32_t g_prefixCount = -1;
int32_t write_to_pool(VQSObject, VQSObject, VQSObject, uint32_t, const char16_t *const *prefixes, int32_t n) {
    g_prefixesNull = prefixes == nullptr;
    g_prefixCount = n;
    if (prefixes && n > 0) g_seenW = prefixes[0];
    return 0;
}

TEST_F(DomFrame, WriteToPoolKeepsAnEmptyPrefixArray) {
    Object wide(0x01010300u, VQS_OBJ_ALL_WIDE);
    wide.tables[2].slots[41] = reinterpret_cast<VQSProc>(write_to_pool);
    // The pool is required: one is given.
    Object pool;
    const char *none[1] = {nullptr};
    ASSERT_EQ(Element_WriteToPool(wide.get(), pool.get(), nullptr, 0, none, 0), 0);
    EXPECT_FALSE(g_prefixesNull);
    EXPECT_EQ(g_prefixCount, 0);
    ASSERT_EQ(Element_WriteToPool(wide.get(), pool.get(), nullptr, 0, nullptr, 0), 0);
    EXPECT_TRUE(g_prefixesNull);
    const char *one[1] = {"xfdl"};
    ASSERT_EQ(Element_WriteToPool(wide.get(), pool.get(), nullptr, 0, one, 1), 0);
    EXPECT_EQ(g_seenW, u"xfdl");
}

// ---- required result addresses ----

TEST_F(DomFrame, RequiredResultAddresses) {
    Object o;
    for (auto &s : o.tables[2].slots) s = any_proc;
    VQSObject matches = kStale;
    EXPECT_EQ(Element_GetElementsByNSInfo(o.get(), "urn:x", 0, 0, "page", -1, &matches, nullptr), -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 119923, 107, ""}));
    EXPECT_EQ(matches, kStale);
    EXPECT_EQ(Element_GetElementsByNSInfoByProc(o.get(), any_proc, -1, -1, nullptr, 0, 0, nullptr, -1, nullptr, nullptr), -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 119923, 107, ""}));
    EXPECT_EQ(Element_SchemaValidateW(o.get(), 0, u"a.xsd", nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 119932, 107, ""}));
    EXPECT_EQ(Element_SchemaValidateByProc(o.get(), any_proc, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(g_records.back(), (Record{8, 0, 119932, 107, ""}));
}

// ---- the registry singleton ----

std::atomic<int> g_refs{0};
int16_t add_ref(VQSObject) {
    ++g_refs;
    return 0;
}
int16_t release_ref(VQSObject) {
    --g_refs;
    return 0;
}

TEST_F(DomFrame, RegistrySingletonUnderItsLock) {
    Object registry(0x01000300u, VQS_OBJ_COUNTED);
    registry.tables[0].slots[VQS_ROOT_ADD_REF] = reinterpret_cast<VQSProc>(add_ref);
    registry.tables[0].slots[VQS_ROOT_RELEASE_REF] = reinterpret_cast<VQSProc>(release_ref);
    g_registered = registry.get();
    DOMImplementationRegistry_OnSingletonDestruction(nullptr);

    VQSObject out = nullptr;
    ASSERT_EQ(DOMImplementationRegistry_GetSingleton(&out), 0);
    EXPECT_EQ(out, registry.get());
    EXPECT_EQ(g_lookups.load(), 1);
    EXPECT_EQ(g_listeners.load(), 1);
    EXPECT_EQ(DOMImplementationRegistry_GetSingleton(&out), 0);
    EXPECT_EQ(g_refs.load(), 1); // the second caller got an added reference
    EXPECT_EQ(g_lookups.load(), 1);

    // Callers on several threads while the delete listener empties the cache: every
    // caller gets the registry, and each emptying makes a later caller look it up again.
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                VQSObject got = nullptr;
                EXPECT_EQ(DOMImplementationRegistry_GetSingleton(&got), 0);
                EXPECT_EQ(got, registry.get());
            }
        });
    }
    std::thread emptier([&] {
        while (!stop.load()) DOMImplementationRegistry_OnSingletonDestruction(registry.get());
    });
    for (auto &t : callers) t.join();
    stop = true;
    emptier.join();
    DOMImplementationRegistry_OnSingletonDestruction(registry.get());
    int lookups = g_lookups.load();
    EXPECT_EQ(DOMImplementationRegistry_GetSingleton(&out), 0);
    EXPECT_EQ(g_lookups.load(), lookups + 1);
    DOMImplementationRegistry_OnSingletonDestruction(registry.get());
    g_registered = nullptr;
}

} // namespace
