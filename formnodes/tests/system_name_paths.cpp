// The names of a form's pages and items wherever a name changes or a node comes into a
// page or the form, through every path a program has: the form nodes' attribute functions,
// the DOM over a form (attributes, values of attribute nodes, clones, imports, moves, new
// elements), copies without a new name, and random sequences of every form-changing C
// function of the form nodes and the DOM (the rows come from the interface definitions).
// A change that would leave names the next read refuses is refused with message 107 and a
// text that names the function, the node and why; a copy without a new name may stand,
// and then the write is refused, naming the node, before a byte of the file changes; after
// a rename the form is written and read back. Every write either is refused with its text,
// leaving the file as it was, or reads back.
#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "Attr.h"
#include "CharacterData.h"
#include "Document.h"
#include "Element.h"
#include "NamedNodeMap.h"
#include "Node.h"
#include "OMUtils.h"
#include "ObjectModelManager.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "change_sequences.h"
#include "formnodes_fixture.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/tb_messages.h"
#include "tamberly/xfdl_namespace.h"

using namespace nctest;
namespace fs = std::filesystem;

namespace {

// An XFDL 6.5 form of two pages; PAGE1 holds NAME (with two options) and TOTAL, PAGE2
// holds TOTAL.
std::string form65() {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"") + kXfdl65 + "\" xmlns:xfdl=\"" +
           kXfdl65 +
           "\">\n"
           "<globalpage sid=\"global\"><global sid=\"global\"><formid><title>Names</title></formid></global>"
           "</globalpage>\n"
           "<page sid=\"PAGE1\"><global sid=\"global\"/>\n"
           "<field sid=\"NAME\"><value>Ada</value><label>Name</label></field>\n"
           "<field sid=\"TOTAL\"><value>3</value></field>\n"
           "</page>\n"
           "<page sid=\"PAGE2\"><global sid=\"global\"/>\n"
           "<field sid=\"TOTAL\"><value>4</value></field>\n"
           "<field sid=\"OTHER\"><value>5</value></field>\n"
           "</page>\n</XFDL>\n";
}

// The same form with a compute that copies PAGE1.NAME after itself, without a new name,
// when PAGE1.GO's value becomes "1".
std::string form_with_copying_compute() {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"") + kXfdl65 + "\" xmlns:xfdl=\"" +
           kXfdl65 +
           "\">\n"
           "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n"
           "<page sid=\"PAGE1\"><global sid=\"global\"/>\n"
           "<field sid=\"NAME\"><value>Ada</value></field>\n"
           "<field sid=\"GO\"><value>0</value>"
           "<custom:copy xmlns:custom=\"http://www.tamberly.example/custom\" xfdl:compute=\"PAGE1.GO.value == '1' ? "
           "duplicate('PAGE1.NAME', 'item', 'PAGE1.NAME', 'item', 'after_sibling', '') : ''\"></custom:copy>"
           "</field>\n"
           "</page>\n</XFDL>\n";
}

std::string bytes_of(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

VQSObject page(VQSObject root, const char *ref) { return ZFLDereference(root, ref, ZFL_CODE_NONE, ZFL_REFERENCE_PAGE); }
VQSObject item(VQSObject root, const char *ref) { return ZFLDereference(root, ref, ZFL_CODE_NONE, ZFL_REFERENCE_ITEM); }
VQSObject option(VQSObject root, const char *ref) {
    return ZFLDereference(root, ref, ZFL_CODE_NONE, ZFL_REFERENCE_OPTION);
}



std::string newest_text() {
    int32_t message = 0;
    char *text = nullptr;
    ZERetrieveError(0, nullptr, nullptr, nullptr, nullptr, &message, &text);
    std::string out = message == TB_MSG_INVALID_PARAMETERS && text ? text : "";
    cp_freeA(text);
    return out;
}

// The newest record is message 107 and its text begins "<function>: " and holds `words`.
void expect_refusal(const std::string &function, const std::string &words) {
    const std::string text = newest_text();
    EXPECT_EQ(text.rfind(function + ": ", 0), 0u) << "newest: \"" << text << "\"\n" << ZEGetErrorStack(0);
    EXPECT_NE(text.find(words), std::string::npos) << text;
}

// Writes the form over `saved` (which holds a copy of the form as read) and reads it
// back; true when both succeed.
bool written_and_read(VQSObject root, const std::string &saved) {
    ZEClearError(0);
    if (ZFLWriteForm(root, saved.c_str(), nullptr, 0) != 0) return false;
    ReadForm again(saved);
    return again.root != nullptr;
}

// ---- one row per path the task names ----

struct Path {
    const char *what;
    const char *function;  // the function whose refusal is read
    const char *words;     // words of its text
    // Makes the change on the form read into `root` (`other`: a second form); true when the
    // call answered success.
    std::function<bool(VQSObject root, VQSObject other)> change;
};

const std::vector<Path> &paths() {
    static const std::vector<Path> table = {
        {"ZFLSetAttribute: a blank in an item's sid", "ZFLSetAttribute", "the item PAGE1.NAME: \"a b\" holds a blank",
         [](VQSObject r, VQSObject) { return ZFLSetAttribute(item(r, "PAGE1.NAME"), nullptr, "sid", "a b") == 0; }},
        {"ZFLSetAttribute in the XFDL namespace: \"<\" in a sid", "ZFLSetAttribute", "holds \"<\"",
         [](VQSObject r, VQSObject) { return ZFLSetAttribute(item(r, "PAGE1.NAME"), kXfdl65, "sid", "x<y") == 0; }},
        {"ZFLSetXFDLAttribute: a sid beginning with a digit", "ZFLSetXFDLAttribute", "begins with \"1\"",
         [](VQSObject r, VQSObject) { return ZFLSetXFDLAttribute(item(r, "PAGE1.NAME"), "sid", "1abc") == 0; }},
        {"ZFLSetXFDLAttribute: another page's name", "ZFLSetXFDLAttribute",
         "the page PAGE1: \"PAGE2\": the form has another page of that name",
         [](VQSObject r, VQSObject) { return ZFLSetXFDLAttribute(page(r, "PAGE1"), "sid", "PAGE2") == 0; }},
        {"ZFLRemoveXFDLAttribute: the sid of a page's global item", "ZFLRemoveXFDLAttribute",
         "the item PAGE1.global: the global item keeps its name \"global\"",
         [](VQSObject r, VQSObject) { return ZFLRemoveXFDLAttribute(item(r, "PAGE1.global"), "sid") == 0; }},
        {"ZFLRemoveAttribute: the sid of the form's global item", "ZFLRemoveAttribute",
         "the global item keeps its name \"global\"",
         [](VQSObject r, VQSObject) { return ZFLRemoveAttribute(item(r, "global.global"), nullptr, "sid") == 0; }},
        {"Element_SetAttributeNS: a blank", "Element_SetAttributeNS", "holds a blank",
         [](VQSObject r, VQSObject) {
             Ref e = dom_of(item(r, "PAGE1.NAME"));
             return Element_SetAttributeNS(e, nullptr, "sid", "a b") == 0;
         }},
        {"Element_SetAttributeNS: an item's name its page holds", "Element_SetAttributeNS",
         "the item PAGE1.NAME: \"TOTAL\": its page has another item of that name",
         [](VQSObject r, VQSObject) {
             Ref e = dom_of(item(r, "PAGE1.NAME"));
             return Element_SetAttributeNS(e, nullptr, "sid", "TOTAL") == 0;
         }},
        {"Node_SetNodeValue of the sid attribute", "Node_SetNodeValue", "its page has another item of that name",
         [](VQSObject r, VQSObject) {
             Ref e = dom_of(item(r, "PAGE1.NAME")), a;
             return Element_GetAttributeNode(e, "sid", a.out()) == 0 && a && Node_SetNodeValue(a, "TOTAL") == 0;
         }},
        {"Attr_SetValue of the sid attribute", "Attr_SetValue", "begins with \"1\"",
         [](VQSObject r, VQSObject) {
             Ref e = dom_of(item(r, "PAGE1.NAME")), a;
             return Element_GetAttributeNode(e, "sid", a.out()) == 0 && a && Attr_SetValue(a, "1abc") == 0;
         }},
        {"Node_CloneNode, then Node_AppendChild into the same page", "Node_AppendChild",
         "the item PAGE1.NAME: \"NAME\": its page has another item of that name",
         [](VQSObject r, VQSObject) {
             Ref e = dom_of(item(r, "PAGE1.NAME")), p = dom_of(page(r, "PAGE1")), clone, added;
             return Node_CloneNode(e, -1, clone.out()) == 0 && Node_AppendChild(p, clone, added.out()) == 0;
         }},
        {"Document_ImportNode, then Node_AppendChild into a page that has the name", "Node_AppendChild",
         "the item PAGE1.TOTAL: \"TOTAL\": its page has another item of that name",
         [](VQSObject r, VQSObject other) {
             Ref theirs = dom_of(item(other, "PAGE2.TOTAL")), p = dom_of(page(r, "PAGE1")), doc, imported, added;
             return Node_GetOwnerDocument(p, doc.out()) == 0 && Document_ImportNode(doc, theirs, -1, imported.out()) == 0 &&
                    Node_AppendChild(p, imported, added.out()) == 0;
         }},
        {"an item moved into a page that has its name", "Node_InsertBefore",
         "the item PAGE1.TOTAL: \"TOTAL\": its page has another item of that name",
         [](VQSObject r, VQSObject) {
             Ref moved = dom_of(item(r, "PAGE2.TOTAL")), p = dom_of(page(r, "PAGE1")), at = dom_of(item(r, "PAGE1.NAME")),
                 done;
             return Node_InsertBefore(p, moved, at, done.out()) == 0;
         }},
        {"an item moved with Node_AppendChildWithWS", "Node_AppendChildWithWS", "its page has another item",
         [](VQSObject r, VQSObject) {
             Ref moved = dom_of(item(r, "PAGE2.TOTAL")), p = dom_of(page(r, "PAGE1")), done;
             return Node_AppendChildWithWS(p, moved, -1, done.out()) == 0;
         }},
        {"a new field with a name the page holds", "Node_AppendChild", "its page has another item of that name",
         [](VQSObject r, VQSObject) {
             Ref p = dom_of(page(r, "PAGE1")), doc, field, added;
             return Node_GetOwnerDocument(p, doc.out()) == 0 &&
                    Document_CreateElementNS(doc, kXfdl65, "field", field.out()) == 0 &&
                    Element_SetAttributeNS(field, nullptr, "sid", "NAME") == 0 &&
                    Node_AppendChild(p, field, added.out()) == 0;
         }},
        {"a new field whose sid has a blank", "Node_AppendChild", "holds a blank",
         [](VQSObject r, VQSObject) {
             Ref p = dom_of(page(r, "PAGE1")), doc, field, added;
             return Node_GetOwnerDocument(p, doc.out()) == 0 &&
                    Document_CreateElementNS(doc, kXfdl65, "field", field.out()) == 0 &&
                    Element_SetAttributeNS(field, nullptr, "sid", "a b") == 0 &&
                    Node_AppendChild(p, field, added.out()) == 0;
         }},
        {"a cloned page appended to the form", "Node_AppendChild",
         "the page PAGE1: \"PAGE1\": the form has another page of that name",
         [](VQSObject r, VQSObject) {
             Ref p = dom_of(page(r, "PAGE1")), form = dom_of(r), clone, added;
             return Node_CloneNode(p, -1, clone.out()) == 0 && Node_AppendChild(form, clone, added.out()) == 0;
         }},
        {"Node_ReplaceChild of another item by a copy of NAME", "Node_ReplaceChild", "its page has another item",
         [](VQSObject r, VQSObject) {
             Ref e = dom_of(item(r, "PAGE1.NAME")), old = dom_of(item(r, "PAGE1.TOTAL")), p = dom_of(page(r, "PAGE1")),
                 clone, replaced;
             return Node_CloneNode(e, -1, clone.out()) == 0 && Node_ReplaceChild(p, clone, old, replaced.out()) == 0;
         }},
        {"CharacterData_SetData of the sid attribute's text", "CharacterData_SetData", "holds a blank",
         [](VQSObject r, VQSObject) {
             Ref e = dom_of(item(r, "PAGE1.NAME")), a, t;
             return Element_GetAttributeNode(e, "sid", a.out()) == 0 && a && Node_GetFirstChild(a, t.out()) == 0 && t &&
                    CharacterData_SetData(t, "a b") == 0;
         }},
        {"Node_SetTextContent of the sid attribute", "Node_SetTextContent", "its page has another item",
         [](VQSObject r, VQSObject) {
             Ref e = dom_of(item(r, "PAGE1.NAME")), a;
             return Element_GetAttributeNode(e, "sid", a.out()) == 0 && a && Node_SetTextContent(a, "TOTAL") == 0;
         }},
        {"Element_SetAttributeNS of a second sid in the XFDL namespace", "Element_SetAttributeNS",
         "holds two attributes \"sid\"",
         [](VQSObject r, VQSObject) {
             Ref e = dom_of(item(r, "PAGE1.NAME"));
             return Element_SetAttributeNS(e, kXfdl65, "xfdl:sid", "OTHER2") == 0;
         }},
        {"Document_RenameNode of an attribute to sid", "Document_RenameNode", "its page has another item",
         [](VQSObject r, VQSObject) {
             Ref e = dom_of(item(r, "PAGE1.NAME")), doc, a, renamed;
             return Node_GetOwnerDocument(e, doc.out()) == 0 && Element_SetAttributeNS(e, nullptr, "other", "TOTAL") == 0 &&
                    Element_RemoveAttribute(e, "sid") == 0 && Element_GetAttributeNode(e, "other", a.out()) == 0 &&
                    Document_RenameNode(doc, a, nullptr, "sid", renamed.out()) == 0;
         }},
    };
    return table;
}

TEST(NamePaths, EveryPathRefusesANameTheReadRefusesAndTheFormStillReads) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string source = folder.write("form.xfdl", form65());
    const std::string saved = (folder.path / "saved.xfdl").string();
    for (const Path &p : paths()) {
        SCOPED_TRACE(p.what);
        ReadForm form(source), other(source);
        ASSERT_NE(form.root, nullptr);
        ASSERT_NE(other.root, nullptr);
        ZEClearError(0);
        EXPECT_FALSE(p.change(form.root, other.root)) << "the change was let through";
        expect_refusal(p.function, p.words);
        EXPECT_TRUE(written_and_read(form.root, saved)) << ZEGetErrorStack(0);
    }
}

// A rename, a copy with a new name and a move that the rules take are written and read
// back, whichever path makes them.
TEST(NamePaths, AValidRenameCopyAndMoveAreWrittenAndReadBack) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string source = folder.write("form.xfdl", form65());
    const std::string saved = (folder.path / "saved.xfdl").string();
    const struct {
        const char *what;
        std::function<bool(VQSObject)> change;
        const char *reread;
    } cases[] = {
        {"ZFLSetAttribute", [](VQSObject r) { return ZFLSetAttribute(item(r, "PAGE1.NAME"), nullptr, "sid", "FULL") == 0; },
         "PAGE1.FULL"},
        {"ZFLSetXFDLAttribute to its own name",
         [](VQSObject r) { return ZFLSetXFDLAttribute(item(r, "PAGE1.NAME"), "sid", "NAME") == 0; }, "PAGE1.NAME"},
        {"Element_SetAttributeNS", [](VQSObject r) {
             Ref e = dom_of(item(r, "PAGE1.NAME"));
             return Element_SetAttributeNS(e, nullptr, "sid", "FULL") == 0;
         }, "PAGE1.FULL"},
        {"a clone renamed before it is appended", [](VQSObject r) {
             Ref e = dom_of(item(r, "PAGE1.NAME")), p = dom_of(page(r, "PAGE1")), clone, added;
             return Node_CloneNode(e, -1, clone.out()) == 0 && Element_SetAttributeNS(clone, nullptr, "sid", "NAME2") == 0 &&
                    Node_AppendChild(p, clone, added.out()) == 0;
         }, "PAGE1.NAME2"},
        {"an item moved into a page that lacks its name", [](VQSObject r) {
             Ref moved = dom_of(item(r, "PAGE2.OTHER")), p = dom_of(page(r, "PAGE1")), done;
             return Node_AppendChild(p, moved, done.out()) == 0;
         }, "PAGE1.OTHER"},
        {"an item moved within its page", [](VQSObject r) {
             Ref moved = dom_of(item(r, "PAGE1.TOTAL")), p = dom_of(page(r, "PAGE1")), at = dom_of(item(r, "PAGE1.NAME")),
                 done;
             return Node_InsertBefore(p, moved, at, done.out()) == 0;
         }, "PAGE1.TOTAL"},
        {"ZFLDuplicate with a new name", [](VQSObject r) {
             VQSObject n = item(r, "PAGE1.NAME");
             return ZFLDuplicate(n, n, PLACE_AFTER_NODE, "COPY") != nullptr;
         }, "PAGE1.COPY"},
        {"ZFLDuplicate into another page that lacks the name", [](VQSObject r) {
             return ZFLDuplicate(item(r, "PAGE1.NAME"), page(r, "PAGE2"), PLACE_LAST_CHILD, nullptr) != nullptr;
         }, "PAGE2.NAME"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ReadForm form(source);
        ASSERT_NE(form.root, nullptr);
        ZEClearError(0);
        ASSERT_TRUE(c.change(form.root)) << ZEGetErrorStack(0);
        ASSERT_EQ(ZFLWriteForm(form.root, saved.c_str(), nullptr, 0), 0) << ZEGetErrorStack(0);
        ReadForm again(saved);
        ASSERT_NE(again.root, nullptr) << ZEGetErrorStack(0);
        EXPECT_NE(item(again.root, c.reread), nullptr) << c.reread;
    }
}

// ---- copies without a new name ----

struct Copy {
    const char *what;
    const char *named;  // the node the write's refusal names
    std::function<VQSObject(VQSObject)> copy;
    // Makes the form one the read takes again (renames or removes the copy).
    std::function<bool(VQSObject copy)> mend;
};

// An XFDL 6.5 form whose PAGE1.MANY holds `options` options o0 ... o{n-1} (and, with
// `foreign`, one named o0 of another namespace), and PAGE1.FEW holds "only".
std::string form_of_options(int options, bool foreign) {
    std::string many;
    for (int i = 0; i < options; ++i) many += "<o" + std::to_string(i) + ">v</o" + std::to_string(i) + ">";
    if (foreign) many += "<c:o0 xmlns:c=\"urn:custom\">v</c:o0>";
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"") + kXfdl65 + "\">\n"
           "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n"
           "<page sid=\"PAGE1\"><global sid=\"global\"/>\n<field sid=\"MANY\">" + many +
           "</field>\n<field sid=\"FEW\"><only>v</only></field>\n</page>\n</XFDL>\n";
}

// A new option's name, and an option's new name, are judged against every option of its
// item, however many it holds: the first ones one by one, those after them through the
// document's search of the item's options by name. Every position of a taken name (the
// first option, the last asked one by one, the first and the last past them) is refused,
// on both doors (ZFLCreate and ZFLSetIdentifier), and nothing changes; a name another item
// holds, a name of another namespace and an option's own name are taken.
TEST(NamePaths, AnOptionNameIsJudgedAgainstEveryOptionOfItsItemHoweverMany) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    for (int options : {2, 8, 9, 30}) {
        for (bool foreign : {false, true}) {
            SCOPED_TRACE("options " + std::to_string(options) + (foreign ? ", and o0 of another namespace" : ""));
            const std::string source = folder.write("options.xfdl", form_of_options(options, foreign));
            ReadForm form(source);
            ASSERT_NE(form.root, nullptr);
            VQSObject many = item(form.root, "PAGE1.MANY");
            ASSERT_NE(many, nullptr);
            const int16_t before = ZFLCountChildren(many);
            std::vector<int> taken = {0, options - 1};
            if (options > 7) taken.push_back(7);
            if (options > 8) taken.push_back(8);
            for (int k : taken) {
                const std::string name = "o" + std::to_string(k);
                SCOPED_TRACE(name);
                ZEClearError(0);
                EXPECT_EQ(ZFLCreate(many, 1, nullptr, "x", nullptr, name.c_str()), nullptr);
                expect_refusal("ZFLCreate", "its item has another option of that name");
                EXPECT_EQ(ZFLCountChildren(many), before);
                // The last option renamed to a taken name, and to its own.
                VQSObject last = option(form.root, ("PAGE1.MANY.o" + std::to_string(options - 1)).c_str());
                ASSERT_NE(last, nullptr);
                if (k != options - 1) {
                    ZEClearError(0);
                    EXPECT_NE(ZFLSetIdentifier(last, name.c_str()), 0);
                    expect_refusal("ZFLSetIdentifier", "its item has another option of that name");
                }
                EXPECT_EQ(ZFLSetIdentifier(last, ("o" + std::to_string(options - 1)).c_str()), 0) << ZEGetErrorStack(0);
            }
            ZEClearError(0);
            EXPECT_NE(ZFLCreate(many, 1, nullptr, "x", nullptr, "only"), nullptr) << ZEGetErrorStack(0);
            EXPECT_NE(ZFLCreate(many, 1, nullptr, "x", nullptr, "fresh"), nullptr) << ZEGetErrorStack(0);
            EXPECT_EQ(ZFLCountChildren(many), before + 2);
            EXPECT_EQ(ZFLCreate(many, 1, nullptr, "x", nullptr, "fresh"), nullptr);
            expect_refusal("ZFLCreate", "its item has another option of that name");
        }
    }
}

TEST(NamePaths, ACopyKeepingItsNameStandsAndTheWriteIsRefusedUntilItIsRenamed) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string source = folder.write("form.xfdl", form65());
    const Copy copies[] = {
        {"an item into its own page", "the item PAGE1.NAME",
         [](VQSObject r) { VQSObject n = item(r, "PAGE1.NAME"); return ZFLDuplicate(n, n, PLACE_AFTER_NODE, nullptr); },
         [](VQSObject c) { return ZFLSetIdentifier(c, "NAME2") == 0; }},
        {"a page into its form", "the page PAGE1",
         [](VQSObject r) { VQSObject p = page(r, "PAGE1"); return ZFLDuplicate(p, p, PLACE_AFTER_NODE, nullptr); },
         [](VQSObject c) { return ZFLSetIdentifier(c, "PAGE3") == 0; }},
        {"an option beside itself", "the option PAGE1.NAME.value",
         [](VQSObject r) {
             VQSObject o = option(r, "PAGE1.NAME.value");
             return ZFLDuplicate(o, o, PLACE_AFTER_NODE, nullptr);
         },
         [](VQSObject c) { return ZFLSetIdentifier(c, "format") == 0; }},
        {"a second global item", "the item PAGE1.global",
         [](VQSObject r) { VQSObject g = item(r, "PAGE1.global"); return ZFLDuplicate(g, g, PLACE_AFTER_NODE, nullptr); },
         [](VQSObject c) { return ZFLDestroy(c) == 0; }},
    };
    for (const Copy &c : copies) {
        SCOPED_TRACE(c.what);
        const std::string saved = folder.write("saved.xfdl", form65() + "<!-- the file as it was -->\n");
        const std::string before = bytes_of(saved);
        ReadForm form(source);
        ASSERT_NE(form.root, nullptr);
        ZEClearError(0);
        VQSObject copy = c.copy(form.root);
        ASSERT_NE(copy, nullptr) << ZEGetErrorStack(0);
        ZEClearError(0);
        EXPECT_NE(ZFLWriteForm(form.root, saved.c_str(), nullptr, 0), 0) << "a form the read refuses was written";
        expect_refusal("ZFLWriteForm", std::string(c.named) + ": ");
        EXPECT_EQ(bytes_of(saved), before) << "the file changed";
        // The other doors of the writer refuse it too, before writing anything.
        char *text = nullptr;
        EXPECT_NE(ZFLWriteFormToString(form.root, &text, nullptr, 0), 0);
        cp_freeA(text);
        expect_refusal("ZFLWriteFormToString", c.named);
        void *buffer = nullptr;
        VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
        ASSERT_NE(pool, nullptr);
        EXPECT_NE(ZFLWriteFormPool(form.root, pool, nullptr, 0), 0);
        expect_refusal("ZFLWriteFormPool", c.named);
        EXPECT_EQ(DPTell(pool), 0) << "bytes were written";
        DPClose(&pool);
        zt_free(buffer);
        // Renamed (or removed), the copy lets the form be written and read back.
        ASSERT_TRUE(c.mend(copy)) << ZEGetErrorStack(0);
        EXPECT_TRUE(written_and_read(form.root, saved)) << ZEGetErrorStack(0);
    }
}

// A form's own compute that copies an item after itself without a new name: the copy
// takes a name its page does not hold, so the form that holds what the person typed is
// still saved, and the function answers the copy's reference.
TEST(NamePaths, AComputesCopyTakesANameItsPageDoesNotHold) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string source = folder.write("form.xfdl", form_with_copying_compute());
    const std::string saved = (folder.path / "saved.xfdl").string();
    ReadForm form(source);
    ASSERT_NE(form.root, nullptr) << ZEGetErrorStack(0);
    ZEClearError(0);
    ASSERT_EQ(ZFLSetLiteralByRef(form.root, "PAGE1.NAME.value", ZFL_CODE_NONE, "Grace"), 0);
    ASSERT_EQ(ZFLSetLiteralByRef(form.root, "PAGE1.GO.value", ZFL_CODE_NONE, "1"), 0) << ZEGetErrorStack(0);
    VQSObject copy = item(form.root, "PAGE1.NAME1");
    ASSERT_NE(copy, nullptr) << "the copy was not named NAME1";
    char *typed = nullptr;
    ASSERT_EQ(ZFLGetLiteralByRef(copy, "value", ZFL_CODE_NONE, &typed) , 0);
    EXPECT_STREQ(typed ? typed : "", "Grace");
    ASSERT_EQ(ZFLWriteForm(form.root, saved.c_str(), nullptr, 0), 0) << ZEGetErrorStack(0);
    ReadForm again(saved);
    ASSERT_NE(again.root, nullptr) << ZEGetErrorStack(0);
    VQSObject first = item(again.root, "PAGE1.NAME"), second = item(again.root, "PAGE1.NAME1");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
}

// ---- what the writer declares, and what it refuses, at every door ----

std::string dom_text(int32_t (*get)(VQSObject, char **), VQSObject node) {
    char *value = nullptr;
    std::string out = get(node, &value) == 0 && value ? value : "";
    cp_freeA(value);
    return out;
}

// The tree below `node` as the next read must give it again: every element and attribute
// by namespace URI and local name (not by prefix, and without the declarations, which the
// writer may add), every value, every text that is not blank, every comment and
// processing instruction; the children of an element in the order of their texts (the
// read lays an item's options out in an order of its own). The fixture's depth is small.
// The options the read itself keeps (the layout links and states of pages and items, in
// their item's namespace): it writes them anew as it reads, so they are no part of what
// is compared.
bool kept_by_the_read(const std::string &, const std::string &local) {
    static const char *const kKept[] = {"itemnext", "itemprevious", "itemfirst", "itemlast", "pagenext", "pageprevious",
                                        "pagefirst", "pagelast", "focuseditem", "activated", "focused", "mouseover",
                                        "dirtyflag", "printing", "version"};
    for (const char *k : kKept)
        if (local == k) return true;
    return false;
}

std::string tree_of(VQSObject node) {
    std::vector<std::string> children;
    Ref child;
    Node_GetFirstChild(node, child.out());
    while (child) {
        uint16_t type = 0;
        Node_GetNodeType(child, &type);
        std::string out;
        if (type == 1) {
            const std::string ns = dom_text(&Node_GetNamespaceURI, child);
            // An element made without a namespace has its name alone, which the read gives it
            // as its local name.
            std::string local = dom_text(&Node_GetLocalName, child);
            if (local.empty()) local = dom_text(&Node_GetNodeName, child);
            if (kept_by_the_read(ns, local)) {
                Ref next;
                Node_GetNextSibling(child, next.out());
                child = std::move(next);
                continue;
            }
            out = "{" + ns + "}" + local;
            Ref attrs;
            uint32_t count = 0;
            if (Node_GetAttributes(child, attrs.out()) == 0 && attrs) NamedNodeMap_GetLength(attrs, &count);
            std::vector<std::string> listed;
            for (uint32_t i = 0; i < count; ++i) {
                Ref a;
                NamedNodeMap_Item(attrs, i, a.out());
                std::string ans = dom_text(&Node_GetNamespaceURI, a);
                if (ans == "http://www.w3.org/2000/xmlns/") continue;
                // An attribute of a namespace without a prefix is written unprefixed, as
                // before: it reads back in no namespace.
                if (dom_text(&Node_GetPrefix, a).empty()) ans.clear();
                listed.push_back(" {" + ans + "}" + dom_text(&Node_GetLocalName, a) + "=" + dom_text(&Node_GetNodeValue, a));
            }
            std::sort(listed.begin(), listed.end());
            bool computed = false;
            for (const std::string &l : listed) {
                out += l;
                computed = computed || l.find("}compute=") != std::string::npos;
            }
            // A compute's value is the read's to give.
            out += computed ? std::string("(computed)") : "(" + tree_of(child) + ")";
        } else if (type == 3 || type == 4) {
            // The writer's layout puts line breaks and indents beside the elements of mixed
            // content: a text is compared without its blanks at either end.
            const std::string value = dom_text(&Node_GetNodeValue, child);
            const size_t first = value.find_first_not_of(" \t\r\n");
            if (first != std::string::npos)
                out = "text " + value.substr(first, value.find_last_not_of(" \t\r\n") - first + 1);
        } else if (type == 7 || type == 8) {
            out = (type == 7 ? "pi " + dom_text(&Node_GetNodeName, child) + " " : std::string("comment ")) +
                  dom_text(&Node_GetNodeValue, child);
        }
        if (!out.empty()) children.push_back(out);
        Ref next;
        Node_GetNextSibling(child, next.out());
        child = std::move(next);
    }
    std::sort(children.begin(), children.end());
    std::string out;
    for (const std::string &c : children) out += c + "\n";
    return out;
}

std::string tree_of_form(VQSObject root) {
    Ref element = dom_of(root);
    Ref document;
    Node_GetOwnerDocument(element, document.out());
    return document ? tree_of(document) : std::string();
}

// The five doors of the writer, each writing the whole form into `file` (the file doors)
// or into memory and from there into `file` (the pool and string doors) when it succeeds.
struct Door {
    const char *function;
    bool (*write)(VQSObject root, const std::string &file, bool *poolUntouched);
};

bool keep(const std::string &file, const void *bytes, size_t length) {
    std::ofstream(file, std::ios::binary).write(static_cast<const char *>(bytes), static_cast<std::streamsize>(length));
    return true;
}

bool pool_door(VQSObject root, const std::string &file, bool *untouched, bool document) {
    void *buffer = nullptr;
    VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
    if (!pool) return false;
    char *type = nullptr;
    const int16_t st = document ? ZFLWriteDocumentPool(root, pool, nullptr, 0, nullptr, &type)
                                : ZFLWriteFormPool(root, pool, nullptr, 0);
    cp_freeA(type);
    const int32_t length = DPTell(pool);
    *untouched = length == 0;
    DPClose(&pool);
    const bool ok = st == 0 && keep(file, buffer, static_cast<size_t>(length));
    zt_free(buffer);
    return ok;
}

const Door kDoors[] = {
    {"ZFLWriteForm", [](VQSObject r, const std::string &f, bool *) { return ZFLWriteForm(r, f.c_str(), nullptr, 0) == 0; }},
    {"ZFLWriteDocument",
     [](VQSObject r, const std::string &f, bool *) {
         char *type = nullptr;
         const bool ok = ZFLWriteDocument(r, f.c_str(), nullptr, 0, nullptr, &type) == 0;
         cp_freeA(type);
         return ok;
     }},
    {"ZFLWriteFormPool", [](VQSObject r, const std::string &f, bool *u) { return pool_door(r, f, u, false); }},
    {"ZFLWriteDocumentPool", [](VQSObject r, const std::string &f, bool *u) { return pool_door(r, f, u, true); }},
    {"ZFLWriteFormToString",
     [](VQSObject r, const std::string &f, bool *) {
         char *text = nullptr;
         const bool ok = ZFLWriteFormToString(r, &text, nullptr, 0) == 0 && text && keep(f, text, strlen(text));
         cp_freeA(text);
         return ok;
     }},
};

// A change through the DOM or the form nodes that the writer either writes with the
// declarations it needs, so that it reads back as it stands, or refuses naming the node
// and the rule; `words` null: it is written.
struct WriterCase {
    const char *what;
    const char *words;
    void (*change)(VQSObject root);
    // The change may be refused where values enter the tree: then the form is written and
    // reads back as it was.
    bool mayBeRefusedBefore = false;
};

Ref document_of_form(VQSObject root) {
    Ref element = dom_of(root), document;
    Node_GetOwnerDocument(element, document.out());
    return document;
}

void append_made(VQSObject root, const char *ref, Ref made) {
    Ref parent = dom_of(item(root, ref)), appended;
    Node_AppendChild(parent, made, appended.out());
}

// PAGE1.NAME given options o0 ... o19 after its value and label (22 options in all), then a
// second option named as its `repeated`-th (counted from 1): the writer compares an item's
// first 16 options pairwise and keeps the names in a set from then on.
void options_then_a_repeat(VQSObject root, int repeated) {
    Ref doc = document_of_form(root);
    for (int i = 0; i < 20; ++i) {
        Ref e;
        Document_CreateElementNS(doc, kXfdl65, ("o" + std::to_string(i)).c_str(), e.out());
        append_made(root, "PAGE1.NAME", std::move(e));
    }
    const std::string name = repeated == 1 ? "value" : repeated == 2 ? "label" : "o" + std::to_string(repeated - 3);
    Ref e;
    Document_CreateElementNS(doc, kXfdl65, name.c_str(), e.out());
    append_made(root, "PAGE1.NAME", std::move(e));
}

const WriterCase kWriterCases[] = {
    {"a repeat of an item's first option once it holds more than 16",
     "the option PAGE1.NAME.value: \"value\": its item has another option of that name",
     [](VQSObject r) { options_then_a_repeat(r, 1); }},
    {"a repeat of an item's 15th option once it holds more than 16",
     "the option PAGE1.NAME.o12: \"o12\": its item has another option of that name",
     [](VQSObject r) { options_then_a_repeat(r, 15); }},
    {"a repeat of an item's 16th option once it holds more than 16",
     "the option PAGE1.NAME.o13: \"o13\": its item has another option of that name",
     [](VQSObject r) { options_then_a_repeat(r, 16); }},
    {"a repeat of an item's 17th option", "the option PAGE1.NAME.o14: \"o14\": its item has another option of that name",
     [](VQSObject r) { options_then_a_repeat(r, 17); }},
    // The rule of names, at every door (ZFLWriteDocumentPool's among them).
    {"a copy that keeps its item's name", "the item PAGE1.NAME: \"NAME\": its page has another item of that name",
     [](VQSObject r) {
         VQSObject n = item(r, "PAGE1.NAME");
         ZFLDuplicate(n, n, PLACE_AFTER_NODE, nullptr);
     }},
    {"two options of one name", "the option PAGE1.NAME.label: \"label\": its item has another option of that name",
     [](VQSObject r) {
         Ref label = dom_of(option(r, "PAGE1.NAME.label")), copy, appended;
         Node_CloneNode(label, -1, copy.out());
         Node_AppendChild(dom_of(item(r, "PAGE1.NAME")), copy, appended.out());
     }},
    // The writer knows the names it judged by their addresses: a bad one after more names
    // than it keeps is judged still.
    {"a bad option name after 300 others", "the option PAGE1.NAME.a-b: \"a-b\" holds",
     [](VQSObject r) {
         Ref doc = document_of_form(r);
         for (int i = 0; i <= 300; ++i) {
             Ref e;
             Document_CreateElementNS(doc, kXfdl65, i < 300 ? ("o" + std::to_string(i)).c_str() : "a-b", e.out());
             append_made(r, "PAGE1.NAME", std::move(e));
         }
     }},
    {"a comment holding --", "holds \"--\"",
     [](VQSObject r) {
         Ref c;
         Document_CreateComment(document_of_form(r), "a--b", c.out());
         append_made(r, "PAGE1.NAME", std::move(c));
     }},
    {"a comment ending in -", "ends in \"-\"",
     [](VQSObject r) {
         Ref c;
         Document_CreateComment(document_of_form(r), "a-", c.out());
         append_made(r, "PAGE1.NAME", std::move(c));
     }},
    {"a processing instruction xml", "is reserved",
     [](VQSObject r) {
         Ref p;
         Document_CreateProcessingInstruction(document_of_form(r), "xml", "a", p.out());
         append_made(r, "PAGE1.NAME", std::move(p));
     }},
    {"a processing instruction whose data holds ?>", "its data holds \"?>\"",
     [](VQSObject r) {
         Ref p;
         Document_CreateProcessingInstruction(document_of_form(r), "tgt", "a?>b", p.out());
         append_made(r, "PAGE1.NAME", std::move(p));
     }},
    {"an element q:thing made without a namespace", "made without a namespace",
     [](VQSObject r) {
         Ref e;
         Document_CreateElement(document_of_form(r), "q:thing", e.out());
         append_made(r, "PAGE1.NAME", std::move(e));
     }},
    {"a prefix declared for no namespace", "for no namespace",
     [](VQSObject r) {
         Element_SetAttributeNS(dom_of(item(r, "PAGE1.NAME")), "http://www.w3.org/2000/xmlns/", "xmlns:custom", "");
     }},
    {"an element q:thing in urn:q", nullptr,
     [](VQSObject r) {
         Ref e;
         Document_CreateElementNS(document_of_form(r), "urn:q", "q:thing", e.out());
         append_made(r, "PAGE1.NAME", std::move(e));
     }},
    {"an attribute q:a in urn:q", nullptr,
     [](VQSObject r) { Element_SetAttributeNS(dom_of(item(r, "PAGE1.NAME")), "urn:q", "q:a", "1"); }},
    {"an attribute zz:a in the XFDL namespace", nullptr,
     [](VQSObject r) { Element_SetAttributeNS(dom_of(item(r, "PAGE1.NAME")), kXfdl65, "zz:a", "1"); }},
    {"p:a in urn:one and p:b in urn:two on one item", nullptr,
     [](VQSObject r) {
         Ref e = dom_of(item(r, "PAGE1.NAME"));
         Element_SetAttributeNS(e, "urn:one", "p:a", "1");
         Element_SetAttributeNS(e, "urn:two", "p:b", "2");
     }},
    {"p:a on the item and a child p:thing in another namespace", nullptr,
     [](VQSObject r) {
         Element_SetAttributeNS(dom_of(item(r, "PAGE1.NAME")), "urn:one", "p:a", "1");
         Ref e;
         Document_CreateElementNS(document_of_form(r), "urn:two", "p:thing", e.out());
         append_made(r, "PAGE1.NAME", std::move(e));
     }},
    {"an option renamed into urn:z", nullptr,
     [](VQSObject r) {
         Ref renamed;
         Document_RenameNode(document_of_form(r), dom_of(option(r, "PAGE1.NAME.value")), "urn:z", "z:value",
                             renamed.out());
     }},
    {"an option renamed into another default namespace above options of the form's", nullptr,
     [](VQSObject r) {
         Ref renamed;
         Document_RenameNode(document_of_form(r), dom_of(option(r, "global.global.formid")), "urn:a", "TOTAL",
                             renamed.out());
     }},
    // An element of no namespace under the default namespace of the form, or of an option
    // of its own, reads back in no namespace.
    {"an element made by Document_CreateElement", nullptr,
     [](VQSObject r) {
         Ref e;
         Document_CreateElement(document_of_form(r), "thing", e.out());
         append_made(r, "PAGE1.NAME", std::move(e));
     }},
    {"an element of no namespace made by Document_CreateElementNS", nullptr,
     [](VQSObject r) {
         Ref e;
         Document_CreateElementNS(document_of_form(r), nullptr, "thing", e.out());
         append_made(r, "PAGE1.NAME", std::move(e));
     }},
    {"an element of no namespace in an option renamed into a default namespace of its own", nullptr,
     [](VQSObject r) {
         Ref renamed, e, appended;
         Document_RenameNode(document_of_form(r), dom_of(option(r, "PAGE1.NAME.value")), "urn:z", "zvalue",
                             renamed.out());
         Document_CreateElementNS(document_of_form(r), nullptr, "inner", e.out());
         Node_AppendChild(renamed, e, appended.out());
     }},
    {"an option of no namespace beside the option of its name in the form's namespace", nullptr,
     [](VQSObject r) {
         Ref e;
         Document_CreateElement(document_of_form(r), "value", e.out());
         append_made(r, "PAGE1.NAME", std::move(e));
     }},
    // The declaration is refused where it enters (the element's own name is of no
    // namespace), so the form holds nothing the writer refuses and is written; the
    // writer's own refusal of such a tree is shown on a tree made through Xerces-C
    // (xdom/tests/test_c14n_xfdl6.cpp).
    {"an element of no namespace that declares a default namespace on itself", nullptr,
     [](VQSObject r) {
         Ref e;
         Document_CreateElementNS(document_of_form(r), nullptr, "thing", e.out());
         Element_SetAttributeNS(e, "http://www.w3.org/2000/xmlns/", "xmlns", "urn:q");
         append_made(r, "PAGE1.NAME", std::move(e));
     }},
    {"an attribute sid of another namespace without a prefix beside the sid", "two attributes written \"sid\"",
     [](VQSObject r) { Element_SetAttributeNS(dom_of(page(r, "PAGE2")), "urn:q", "sid", "PAGE1"); }},
    // Characters XML cannot carry, put in by the form nodes' functions.
    {"U+FFFE in a value", "it holds U+FFFE",
     [](VQSObject r) { ZFLSetLiteral(option(r, "PAGE1.NAME.value"), "a\xEF\xBF\xBE" "b"); }, true},
    {"U+FFFF in a value", "it holds U+FFFF",
     [](VQSObject r) { ZFLSetLiteral(option(r, "PAGE1.NAME.value"), "a\xEF\xBF\xBF" "b"); }, true},
    {"a lone high surrogate in a value", "it holds U+D800",
     [](VQSObject r) {
         const TBWChar text[] = {u'a', 0xD800, u'b', 0};
         ZFLSetLiteralW(option(r, "PAGE1.NAME.value"), text);
     },
     true},
    {"a lone low surrogate in an attribute", "it holds U+DC00",
     [](VQSObject r) {
         const TBWChar text[] = {u'a', 0xDC00, 0};
         ZFLSetAttributeW(item(r, "PAGE1.NAME"), nullptr, u"note", text);
     },
     true},
    {"two options p:one, the prefix bound again between them", nullptr,
     [](VQSObject r) {
         VQSObject it = item(r, "PAGE1.NAME"), made = nullptr;
         ZFLAddNamespace(it, "urn:a", "p");
         ZFLCreateNode(it, PLACE_LAST_CHILD, nullptr, "1", nullptr, "p:one", &made);
         ZFLAddNamespace(it, "urn:b", "p");
         ZFLCreateNode(it, PLACE_LAST_CHILD, nullptr, "2", nullptr, "p:one", &made);
     }},
};

// Each case at each door: refused with message 107 under the door's name, naming the rule,
// the file as it was and no byte in a pool; or written, and read back to the same tree
// (names, namespace URIs, values).
TEST(NamePaths, TheWriterDeclaresWhatTheTreeNeedsOrRefusesItAtEveryDoor) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string source = folder.write("form.xfdl", form65());
    for (const WriterCase &c : kWriterCases) {
        for (const Door &door : kDoors) {
            SCOPED_TRACE(std::string(c.what) + " through " + door.function);
            ReadForm form(source);
            ASSERT_NE(form.root, nullptr);
            c.change(form.root);
            const std::string tree = tree_of_form(form.root);
            const std::string saved = folder.write("saved.xfdl", form65() + "<!-- the file as it was -->\n");
            const std::string before = bytes_of(saved);
            ZEClearError(0);
            bool poolUntouched = true;
            const bool written = door.write(form.root, saved, &poolUntouched);
            if (c.words && !(written && c.mayBeRefusedBefore)) {
                EXPECT_FALSE(written) << "written:\n" << bytes_of(saved);
                expect_refusal(door.function, c.words);
                EXPECT_TRUE(poolUntouched) << "a refused write handed bytes to the pool";
                EXPECT_EQ(bytes_of(saved), before) << "the file changed";
                continue;
            }
            ASSERT_TRUE(written) << ZEGetErrorStack(0);
            ReadForm again(saved);
            ASSERT_NE(again.root, nullptr) << ZEGetErrorStack(0) << "\n" << bytes_of(saved);
            EXPECT_EQ(tree_of_form(again.root), tree) << bytes_of(saved);
        }
    }
}

// A form before 6.0 takes fewer characters in its names than the references that make
// options do (a Latin-1 letter, "_" first). The record that the names are sound (made by a
// write that judged them all) stands over an option made by reference only when its name
// is one the form's version takes: an option of another name is refused where it would
// enter, or the next write is refused at every door, naming it, with the file as it was.
TEST(NamePaths, AnOptionByReferenceOfANameAnOlderFormRefusesIsRefusedOrNotWritten) {
    const std::string ns = TB_NAMESPACE_BASE_URI "/XFDL/5.0";
    const std::string older = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"" + ns +
                              "\" version=\"5.0.0\">\n   <globalpage sid=\"global\"><global sid=\"global\"/>"
                              "</globalpage>\n   <page sid=\"PAGE1\"><global sid=\"global\"/>\n"
                              "      <field sid=\"NAME\"><value>Ada</value></field>\n   </page>\n</XFDL>\n";
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string source = folder.write("older.xfdl", older);
    for (const char *name : {"caf\xc3\xa9", "\xc3\xa9t\xc3\xa9", "_note"}) {
        for (const Door &door : kDoors) {
            SCOPED_TRACE(std::string(name) + " through " + door.function);
            ReadForm form(source);
            ASSERT_NE(form.root, nullptr) << ZEGetErrorStack(0);
            ASSERT_EQ(ZFLGetFormVersion(form.root), 0x05000300u);
            // A first write judges every name and records that they stand judged.
            ASSERT_EQ(ZFLWriteForm(form.root, folder.write("first.xfdl", "").c_str(), nullptr, 0), 0)
                << ZEGetErrorStack(0);
            const std::string tree = tree_of_form(form.root);
            ZEClearError(0);
            const int16_t set = ZFLSetLiteralByRef(form.root, ("PAGE1.NAME." + std::string(name)).c_str(), 0, "x");
            const std::string saved = folder.write("saved.xfdl", older + "<!-- the file as it was -->\n");
            const std::string before = bytes_of(saved);
            ZEClearError(0);
            bool poolUntouched = true;
            const bool written = door.write(form.root, saved, &poolUntouched);
            if (set != 0) {
                // Refused where it would enter: the form is as it was, and is written.
                EXPECT_EQ(tree_of_form(form.root), tree);
                ASSERT_TRUE(written) << ZEGetErrorStack(0);
                ReadForm again(saved);
                EXPECT_NE(again.root, nullptr) << bytes_of(saved);
                continue;
            }
            EXPECT_FALSE(written) << "written:\n" << bytes_of(saved);
            const char *stack = ZEGetErrorStack(0);
            EXPECT_NE(std::string(stack ? stack : "").find(name), std::string::npos) << (stack ? stack : "");
            expect_refusal(door.function, name);
            EXPECT_TRUE(poolUntouched) << "a refused write handed bytes to the pool";
            EXPECT_EQ(bytes_of(saved), before) << "the file changed";
            ZEClearError(0);
        }
    }
}

// ---- random sequences of every form-changing function ----

const std::vector<Change> kChanges = {
#include "change_table.inc"
};

TEST(NamePaths, RandomChangesThroughEveryFunctionLeaveAFormThatIsWrittenAndReadOrRefusedWithItsText) {
    ASSERT_FALSE(kChanges.empty()) << "the definitions gave no form-changing function";
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string source = folder.write("form.xfdl", form65());
    constexpr int kSequences = 1000;
    constexpr int kSteps = 12;
    int written = 0, refused = 0;
    for (int seed = 1; seed <= kSequences; ++seed) {
        std::mt19937 rng(static_cast<uint32_t>(seed));
        const std::string saved = folder.write("saved.xfdl", form65());
        const std::string before = bytes_of(saved);
        std::string steps;
        {
            ReadForm form(source);
            ASSERT_NE(form.root, nullptr);
            {
                Picker picker(rng, form.root);
                for (int s = 0; s < kSteps; ++s) {
                    const Change &c = kChanges[std::uniform_int_distribution<size_t>(0, kChanges.size() - 1)(rng)];
                    // The form itself is never destroyed in a sequence: the sequence writes it.
                    VQSObject self = picker.self(c.self);
                    if (!self) continue;
                    steps += std::string(c.function) + " ";
                    picker.row = &c;
                    c.call(picker, self);
                }
                const std::string tree = tree_of_form(form.root);
                ZEClearError(0);
                const int32_t st = ZFLWriteForm(form.root, saved.c_str(), nullptr, 0);
                if (st == 0) {
                    ++written;
                    ReadForm again(saved);
                    EXPECT_NE(again.root, nullptr) << "seed " << seed << ": the written form does not read back after "
                                                   << steps << "\n" << ZEGetErrorStack(0) << "\n" << bytes_of(saved);
                    // Read back as it stood: names, namespace URIs, values.
                    if (again.root)
                        EXPECT_EQ(tree_of_form(again.root), tree)
                            << "seed " << seed << ": the form read back is another after " << steps << "\n"
                            << bytes_of(saved);
                } else {
                    ++refused;
                    const char *stack = ZEGetErrorStack(0);
                    EXPECT_NE(std::string(stack ? stack : ""), "") << "seed " << seed << ": a write refused without a record";
                    EXPECT_EQ(bytes_of(saved), before) << "seed " << seed << ": a refused write changed the file";
                }
            }
        }
    }
    // Both outcomes occur, so the sequences reach the rule and also leave forms that save.
    EXPECT_GT(written, 0);
    EXPECT_GT(refused, 0);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
