// The end of a parsed document deeper than a few hundred levels: its tree is made flat
// before the user-data handlers are told, whichever way it became deep (in its bytes, by
// the program through Xerces-C, by the module's insertions at once or one level at a
// time), while a shallow one is told as the library tells it. The document's depth is
// known from its parse and followed through the module's own changes; these cases check
// that what is known never stands for a tree that has grown past it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <xercesc/dom/DOM.hpp>

#include "bridge/bridge.h"
#include "system_dom.h"

using namespace xdomtest;

namespace {

[[maybe_unused]] auto *const g_system = ::testing::AddGlobalTestEnvironment(new StartedSystem);

// Deeper than the release's limit (256 levels below the document element) by a margin.
constexpr int kDeep = 300;
constexpr int kShallow = 12;

// The names of the nodes told of their deletion, in order.
class Recording : public xercesc::DOMUserDataHandler {
  public:
    std::vector<std::u16string> heard;
    void handle(DOMOperationType operation, const XMLCh *, void *data, const xercesc::DOMNode *,
                xercesc::DOMNode *) override {
        if (operation == NODE_DELETED) heard.push_back(*static_cast<std::u16string *>(data));
    }
};

xercesc::DOMNode *xerces(VQSObject node) {
    xercesc::DOMNode *n = nullptr;
    EXPECT_EQ(tb::xdom::Xerces_ConvertToXerces(node, &n), 0);
    return n;
}

// How the chain of elements below the document element's first child is made.
enum class Way {
    InTheBytes,          // parsed with the document
    ByXerces,            // built and put in by the program through Xerces-C
    ByTheModuleAtOnce,   // built apart through the module's functions, then put in with one insertion
    ByTheModuleOneByOne, // each element put below the last one in the tree through the module
};

struct Case {
    const char *name;
    Way way;
    int length;       // elements in the chain
    bool holdBottom;  // the program holds the chain's bottom element past the document's end
    bool expectFlat;  // the top is told before the bottom
};

std::string bytes_of(const Case &c) {
    std::string text = "<r><a>";
    if (c.way == Way::InTheBytes) {
        for (int i = 0; i < c.length; ++i) text += "<e>";
        for (int i = 0; i < c.length; ++i) text += "</e>";
    }
    return text + "</a></r>";
}

// The chain's top and bottom element below `a` (new references), through the module.
void find_chain(VQSObject a, int length, Ref &top, Ref &bottom) {
    ASSERT_EQ(Node_GetFirstChild(a, top.out()), 0);
    ASSERT_NE(top.o, nullptr);
    VQSObject at = top.o;
    VQSObject_AddRef(at);
    for (int i = 1; i < length && at; ++i) {
        VQSObject next = nullptr;
        ASSERT_EQ(Node_GetFirstChild(at, &next), 0);
        VQSObject_ReleaseRef(at);
        at = next;
    }
    bottom.o = at;
}

// Makes the chain below `a` (when it was not parsed with the document).
void make_chain(const Case &c, VQSObject document, VQSObject a) {
    if (c.way == Way::InTheBytes) return;
    if (c.way == Way::ByXerces) {
        xercesc::DOMNode *parent = xerces(a);
        xercesc::DOMDocument *doc = parent->getOwnerDocument();
        xercesc::DOMNode *first = nullptr, *last = nullptr;
        for (int i = 0; i < c.length; ++i) {
            xercesc::DOMNode *e = doc->createElement(u"e");
            if (last) last->appendChild(e);
            else first = e;
            last = e;
        }
        parent->appendChild(first);
        return;
    }
    // Through the module: each element made by the document and put below the one before.
    std::vector<Ref> made(static_cast<size_t>(c.length));
    for (auto &e : made) ASSERT_EQ(Document_CreateElementW(document, u"e", e.out()), 0);
    if (c.way == Way::ByTheModuleOneByOne) {
        VQSObject parent = a;
        for (auto &e : made) {
            Ref added;
            ASSERT_EQ(Node_AppendChild(parent, e, added.out()), 0);
            parent = e;
        }
        return;
    }
    // Bottom up, apart from the tree, then the whole chain at once.
    for (size_t i = made.size() - 1; i > 0; --i) {
        Ref added;
        ASSERT_EQ(Node_AppendChild(made[i - 1], made[i], added.out()), 0);
    }
    Ref added;
    ASSERT_EQ(Node_AppendChild(a, made.front(), added.out()), 0);
}

class ReleaseDepth : public BuilderTest {};

TEST_F(ReleaseDepth, ADeepTreeIsMadeFlatBeforeItsHandlersAreTold) {
    const Case cases[] = {
        {"deep in the bytes", Way::InTheBytes, kDeep, false, true},
        {"shallow in the bytes", Way::InTheBytes, kShallow, false, false},
        {"deepened by the program through Xerces-C", Way::ByXerces, kDeep, false, true},
        {"deepened by the program, the bottom held", Way::ByXerces, kDeep, true, true},
        {"deepened by one insertion of the module", Way::ByTheModuleAtOnce, kDeep, false, true},
        {"deepened by the module one level at a time", Way::ByTheModuleOneByOne, kDeep, false, true},
        {"deepened by the module, the bottom held", Way::ByTheModuleOneByOne, kDeep, true, true},
        {"a shallow chain put in by the module", Way::ByTheModuleOneByOne, kShallow, false, false},
        {"a shallow chain put in by the program", Way::ByXerces, kShallow, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recording handler;
        std::u16string topName = u"top", bottomName = u"bottom", rootName = u"root";
        Ref held;
        {
            // A parsed tree deeper than the release's limit needs a read limit above it.
            ScopedEnv depthLimit("TAMBERLY_XML_DEPTH_LIMIT", "1000");
            Result r;
            parse_with(builder, bytes_of(c), r);
            ASSERT_EQ(r.status, 0);
            Ref root, a;
            ASSERT_EQ(Document_GetDocumentElement(r.document, root.out()), 0);
            ASSERT_EQ(Node_GetFirstChild(root, a.out()), 0);
            Ref top, bottom;
            ASSERT_NO_FATAL_FAILURE(make_chain(c, r.document, a));
            ASSERT_NO_FATAL_FAILURE(find_chain(a, c.length, top, bottom));
            ASSERT_NE(bottom.o, nullptr);
            xerces(top)->setUserData(u"heard", &topName, &handler);
            xerces(bottom)->setUserData(u"heard", &bottomName, &handler);
            xerces(root)->setUserData(u"heard", &rootName, &handler);
            if (c.holdBottom) std::swap(held.o, bottom.o);
        }
        if (c.holdBottom) {
            // The tree lives while a program holds one of its nodes.
            EXPECT_TRUE(handler.heard.empty());
            VQSObject_ReleaseRef(held.o);
            held.o = nullptr;
        }
        const std::vector<std::u16string> flat{u"top", u"bottom", u"root"};
        const std::vector<std::u16string> deep{u"bottom", u"top", u"root"};
        EXPECT_EQ(handler.heard, c.expectFlat ? flat : deep);
    }
}

} // namespace
