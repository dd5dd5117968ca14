// White space inside mixed content is data, at every depth: below an element that holds
// text, an element whose own children are elements only (`<note>Call <b><i>soon</i></b>
// today</note>`'s `<b>`) holds white space that is part of its ancestor's text. Such a
// tree, as read and after new content goes into that element with and without layout, is
// written through every door of the writer and reads back to the same tree, every text
// exactly (white space included); so does an element-only option of an item that holds
// text. The white space there is single spaces, which no layout would make.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Document.h"
#include "Node.h"
#include "OMUtils.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "held_nodes.h"
#include "support/write_doors.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/xfdl_namespace.h"

using namespace nctest;

namespace {

constexpr const char *kCustom = "urn:tamberly:test";

std::string form(const char *version = "6.5") {
    const std::string ns = std::string(TB_NAMESPACE_BASE_URI "/XFDL/") + version;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"" + ns + "\" xmlns:custom=\"" + kCustom + "\"" +
           (std::string(version) < "6" ? " version=\"" + std::string(version) + ".0\"" : std::string()) +
           ">\n"
           "   <globalpage sid=\"global\">\n      <global "
           "sid=\"global\"></global>\n   </globalpage>\n"
           "   <page sid=\"PAGE1\">\n      <global sid=\"global\"></global>\n"
           "      <field sid=\"NAME\">\n         <value>Ada</value>\n"
           "         <custom:note>Call <custom:b> <custom:i>soon</custom:i> "
           "</custom:b> today"
           "<custom:c><custom:i>now</custom:i></custom:c>.</custom:note>\n      "
           "</field>\n"
           "      <field sid=\"MIXED\">note\n         "
           "<value>v</value><custom:box> <custom:x>1</custom:x> </custom:box>"
           "\n      </field>\n"
           "   </page>\n</XFDL>\n";
}

// A text of a string result, freed.
std::string taken(char *s) {
    std::string out = s ? s : "";
    cp_freeA(s);
    return out;
}

// The first element child of `parent` of the namespace and local name, held; null when
// there is none.
Ref child_named(VQSObject parent, const char *ns, const char *local) {
    Ref c;
    Node_GetFirstChild(parent, c.out());
    while (c.o) {
        uint16_t type = 0;
        Node_GetNodeType(c, &type);
        char *u = nullptr, *l = nullptr;
        if (type == 1) {
            Node_GetNamespaceURI(c, &u);
            Node_GetLocalName(c, &l);
        }
        // Both texts are taken (and freed) before they are compared.
        const std::string uri = taken(u), name = taken(l);
        if (type == 1 && uri == ns && name == local) return c;
        Ref next;
        Node_GetNextSibling(c, next.out());
        c = std::move(next);
    }
    return Ref();
}

// Every node below `node` exactly: each element by namespace and local name with its
// attributes, each text and CDATA section with every character, in order.
void exact(VQSObject node, std::string &out) {
    Ref c;
    Node_GetFirstChild(node, c.out());
    while (c.o) {
        uint16_t type = 0;
        Node_GetNodeType(c, &type);
        char *a = nullptr, *b = nullptr;
        if (type == 1) {
            Node_GetNamespaceURI(c, &a);
            Node_GetLocalName(c, &b);
            out += "<{" + taken(a) + "}" + taken(b) + ">";
            exact(c, out);
            out += "</>";
        } else if (type == 3 || type == 4) {
            Node_GetNodeValue(c, &a);
            out += (type == 4 ? "[cdata:" : "[") + taken(a) + "]";
        } else if (type == 8) {
            Node_GetNodeValue(c, &a);
            out += "[comment:" + taken(a) + "]";
        }
        Ref next;
        Node_GetNextSibling(c, next.out());
        c = std::move(next);
    }
}

// The exact trees of the form's two items that hold mixed content.
std::string items_of(VQSObject root) {
    std::string out;
    for (const char *ref : {"PAGE1.NAME", "PAGE1.MIXED"}) {
        const Ref item = dom_of(ZFLDereference(root, ref, ZFL_CODE_NONE, ZFL_REFERENCE_ITEM));
        out += std::string(ref) + ": ";
        if (item.o) exact(item, out);
        out += "\n";
    }
    return out;
}

// The element `b` (or `c`) inside PAGE1.NAME's note, held.
Ref inner(VQSObject root, const char *local) {
    const Ref item = dom_of(ZFLDereference(root, "PAGE1.NAME", ZFL_CODE_NONE, ZFL_REFERENCE_ITEM));
    const Ref note = item.o ? child_named(item, kCustom, "note") : Ref();
    return note.o ? child_named(note, kCustom, local) : Ref();
}

// A new element custom:u of the form's document holding "later", held.
Ref new_element(VQSObject root) {
    const Ref element = dom_of(root);
    Ref document, made, text, out;
    if (element.o) Node_GetOwnerDocument(element, document.out());
    if (document.o && Document_CreateElementNS(document, kCustom, "custom:u", made.out()) == 0 &&
        Document_CreateTextNode(document, "later", text.out()) == 0)
        Node_AppendChild(made, text, out.out());
    return made;
}

// Appends a new element to `b` or `c` in one of the ways a program places a node.
void place(VQSObject root, const char *local,
           const std::function<int32_t(VQSObject parent, VQSObject child, VQSObject *out)> &how) {
    const Ref parent = inner(root, local), child = new_element(root);
    Ref out;
    ASSERT_NE(parent.o, nullptr);
    ASSERT_NE(child.o, nullptr);
    EXPECT_EQ(how(parent, child, out.out()), 0) << ZEGetErrorStack(0);
}

TEST(MixedContent, AnElementOnlyElementInsideTextIsWrittenAndReadBackAsItStandsThroughEveryDoor) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    using Change = std::function<void(VQSObject root)>;
    const auto withLayout = [](VQSObject p, VQSObject c, VQSObject *o) { return Node_AppendChildWithWS(p, c, 0, o); };
    const auto plain = [](VQSObject p, VQSObject c, VQSObject *o) { return Node_AppendChild(p, c, o); };
    const struct {
        const char *what;
        Change change;
    } cases[] = {
        {"as read", [](VQSObject) {}},
        {"an element appended with layout to the laid out element", [&](VQSObject r) { place(r, "b", withLayout); }},
        {"an element appended with layout to the element on one line", [&](VQSObject r) { place(r, "c", withLayout); }},
        {"an element appended without layout", [&](VQSObject r) { place(r, "b", plain); }},
    };
    // The form's version, and before 6.0 named by its root, whose writer keeps an old
    // layout where the tree allows it.
    for (const char *version : {"6.5", "5.0"}) {
        const std::string source = folder.write("mixed.xfdl", form(version));
        for (const auto &c : cases) {
            for (const write_doors::Door &door : write_doors::kWriteDoors) {
                SCOPED_TRACE(std::string(version) + ", " + c.what + " through " + door.what);
                ReadForm read(source);
                ASSERT_NE(read.root, nullptr) << ZEGetErrorStack(0);
                const std::string asRead = items_of(read.root);
                // The read keeps the white space inside the mixed content as the file holds
                // it.
                EXPECT_NE(asRead.find("[Call ]<{urn:tamberly:test}b>[ "
                                      "]<{urn:tamberly:test}i>[soon]</>[ ]</>[ today]"),
                          std::string::npos)
                    << asRead;
                // So it keeps the single spaces of an element-only option of an item that
                // holds text.
                EXPECT_NE(asRead.find("}value>[v]</><{urn:tamberly:test}box>[ ]<{urn:tamberly:test}x>[1]</>[ ]</>"),
                          std::string::npos)
                    << asRead;
                c.change(read.root);
                const std::string tree = items_of(read.root);
                const std::string saved = folder.path.string() + "/saved.xfdl";
                ZEClearError(0);
                ASSERT_TRUE(door.write(read.root, saved)) << ZEGetErrorStack(0);
                ReadForm again(saved);
                ASSERT_NE(again.root, nullptr) << ZEGetErrorStack(0);
                EXPECT_EQ(items_of(again.root), tree);
            }
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
