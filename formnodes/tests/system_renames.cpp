// Names given to pages, items and options through every function that names a node:
// a name the next read of the form would refuse (none, an empty one, a character or a
// first character no name may hold, one that another node of the same scope holds) is
// refused with message 107 and a text that names the function and says why, and the form
// stays as it was, so that it is still written and read back; a good name is written and
// read back. Through the C functions a program calls, on forms read from files.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Document.h"
#include "Element.h"
#include "Node.h"
#include "OMUtils.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "formnodes_fixture.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/tb_messages.h"

using namespace nctest;
namespace fs = std::filesystem;

namespace {

// An XFDL 6.5 form and an XFDL 5.0 form, each with a page of three items, one of them with
// two options.
std::string form65() {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"") + kXfdl65 +
           "\">\n"
           "<globalpage sid=\"global\"><global sid=\"global\"><formid><title>Renames</title></formid></global>"
           "</globalpage>\n"
           "<page sid=\"PAGE1\"><global sid=\"global\"/>\n"
           "<field sid=\"NAME\"><value>Ada</value><label>Name</label></field>\n"
           "<field sid=\"TOTAL\"><value>3</value></field>\n"
           "</page>\n</XFDL>\n";
}

std::string form50() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL version=\"5.0.0\">\n"
           "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n"
           "<page sid=\"PAGE1\"><global sid=\"global\"/>\n"
           "<field sid=\"NAME\"><value>Ada</value><label>Name</label></field>\n"
           "<field sid=\"TOTAL\"><value>3</value></field>\n"
           "</page>\n</XFDL>\n";
}

std::string text_of(VQSObject root) {
    char *text = nullptr;
    if (ZFLWriteFormToString(root, &text, nullptr, 0) != 0) return "<not written>";
    std::string out = text ? text : "";
    cp_freeA(text);
    return out;
}

VQSObject page1(VQSObject root) { return ZFLDereference(root, "PAGE1", ZFL_CODE_NONE, ZFL_REFERENCE_PAGE); }
VQSObject item(VQSObject root, const char *ref) { return ZFLDereference(root, ref, ZFL_CODE_NONE, ZFL_REFERENCE_ITEM); }
VQSObject option(VQSObject root, const char *ref) {
    return ZFLDereference(root, ref, ZFL_CODE_NONE, ZFL_REFERENCE_OPTION);
}

// One function that names a node: `name_it` gives the name to a node of the form read into
// `root` (a file to enclose beside it) and answers whether the call succeeded.
struct Namer {
    const char *function;  // the C function, as its refusal names it
    const char *what;      // the node it names
    bool nullIsMissing;    // a null name is refused (elsewhere it keeps or makes a default name)
    const char *taken;     // the name of another node of the same scope
    const char *good;      // a name it takes
    const char *reread;    // what the form written after the good name holds
    std::function<bool(VQSObject root, const std::string &file, const char *name)> name_it;
};

bool made(VQSObject node) { return node != nullptr; }

const std::vector<Namer> &namers() {
    static const std::vector<Namer> table = {
        {"ZFLSetIdentifier", "an item", true, "TOTAL", "FULLNAME", "<field sid=\"FULLNAME\">",
         [](VQSObject r, const std::string &, const char *n) { return ZFLSetIdentifier(item(r, "PAGE1.NAME"), n) == 0; }},
        {"ZFLSetIdentifier", "a page", true, "global", "FIRST", "<page sid=\"FIRST\">",
         [](VQSObject r, const std::string &, const char *n) { return ZFLSetIdentifier(page1(r), n) == 0; }},
        {"ZFLSetIdentifier", "an option", true, "label", "format", "<format>Ada</format>",
         [](VQSObject r, const std::string &, const char *n) {
             return ZFLSetIdentifier(option(r, "PAGE1.NAME.value"), n) == 0;
         }},
        {"ZFLCreateNode", "a new item", true, "TOTAL", "EXTRA", "<label sid=\"EXTRA\">",
         [](VQSObject r, const std::string &, const char *n) {
             VQSObject node = nullptr;
             return ZFLCreateNode(page1(r), PLACE_LAST_CHILD, "label", nullptr, nullptr, n, &node) == 0 && node;
         }},
        {"ZFLCreateNode", "a new item beside another", true, "NAME", "EXTRA", "<label sid=\"EXTRA\">",
         [](VQSObject r, const std::string &, const char *n) {
             VQSObject node = nullptr;
             return ZFLCreateNode(item(r, "PAGE1.TOTAL"), PLACE_AFTER_NODE, "label", nullptr, nullptr, n, &node) == 0 &&
                    node;
         }},
        {"ZFLCreateNode", "a new page", true, "PAGE1", "PAGE2", "<page sid=\"PAGE2\">",
         [](VQSObject r, const std::string &, const char *n) {
             VQSObject node = nullptr;
             // A page the read takes holds its global item.
             VQSObject global = nullptr;
             return ZFLCreateNode(r, PLACE_LAST_CHILD, "page", nullptr, nullptr, n, &node) == 0 && node &&
                    ZFLCreateNode(node, PLACE_LAST_CHILD, "global", nullptr, nullptr, "global", &global) == 0;
         }},
        {"ZFLCreateNode", "a new option", false, "value", "size", "<size>",
         [](VQSObject r, const std::string &, const char *n) {
             VQSObject node = nullptr;
             return ZFLCreateNode(item(r, "PAGE1.TOTAL"), PLACE_LAST_CHILD, nullptr, nullptr, nullptr, n, &node) == 0 &&
                    node;
         }},
        {"ZFLCreate", "a new item", true, "TOTAL", "EXTRA", "<field sid=\"EXTRA\">",
         [](VQSObject r, const std::string &, const char *n) {
             return made(ZFLCreate(page1(r), PLACE_LAST_CHILD, "field", nullptr, nullptr, n));
         }},
        {"ZFLDuplicate", "a copy of an item", false, "TOTAL", "NAME2", "<field sid=\"NAME2\">",
         [](VQSObject r, const std::string &, const char *n) {
             VQSObject name = item(r, "PAGE1.NAME");
             return made(ZFLDuplicate(name, name, PLACE_AFTER_NODE, n));
         }},
        {"ZFLDuplicate", "a copy of an option", false, "label", "format", "<format>Ada</format>",
         [](VQSObject r, const std::string &, const char *n) {
             return made(ZFLDuplicate(option(r, "PAGE1.NAME.value"), item(r, "PAGE1.NAME"), PLACE_LAST_CHILD, n));
         }},
        {"ZFLCreateCell", "a new cell", true, "TOTAL", "CELL1", "<cell sid=\"CELL1\">",
         [](VQSObject r, const std::string &, const char *n) {
             VQSObject cell = nullptr;
             return ZFLCreateCell(page1(r), n, "choices", &cell) == 0 && cell;
         }},
        {"ZFLEncloseFile", "a new data item", false, "TOTAL", "NOTES", "<data sid=\"NOTES\">",
         [](VQSObject r, const std::string &file, const char *n) {
             return made(ZFLEncloseFile(page1(r), file.c_str(), "text/plain", "files", n));
         }},
    };
    return table;
}

struct BadName {
    const char *name;  // null for the other node's name (`taken`) when not `missing`
    bool missing;      // the null name itself
    const char *why;   // words of the refusal's text
};

const BadName kBadNames[] = {
    {nullptr, true, "null"},
    {"", false, "empty"},
    {"a b", false, "holds a blank"},
    {"1abc", false, "begins with \"1\""},
    {"x<y", false, "holds \"<\""},
    {nullptr, false, "another"},
};

// The record of the refusal: message 107, its text the function's name and the reason.
const ErrorRec *refusal_of(const std::vector<ErrorRec> &records, const std::string &function) {
    for (const ErrorRec &r : records)
        if (r.message == TB_MSG_INVALID_PARAMETERS && narrow(r.text.c_str()).rfind(function + ":", 0) == 0) return &r;
    return nullptr;
}

// Writes the form to `saved` and reads the file back: a form a program was let to change
// is still one the system reads.
void expect_written_and_read(VQSObject root, const std::string &saved) {
    ZEClearError(0);
    ASSERT_EQ(ZFLWriteForm(root, saved.c_str(), nullptr, 0), 0);
    ReadForm again(saved);
    EXPECT_NE(again.root, nullptr) << "the saved form no longer reads";
}

TEST(Renames, ANameTheReadRefusesIsRefusedAndTheFormStillReads) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string source = folder.write("form.xfdl", form65());
    const std::string enclosed = folder.write("notes.txt", "notes\n");
    const std::string saved = (folder.path / "saved.xfdl").string();
    for (const Namer &n : namers()) {
        for (const BadName &b : kBadNames) {
            if (b.missing && !n.nullIsMissing) continue;
            const char *name = b.name ? b.name : b.missing ? nullptr : n.taken;
            SCOPED_TRACE(std::string(n.function) + " naming " + n.what + " " + (name ? "\"" + std::string(name) + "\"" : "null"));
            ReadForm form(source);
            ASSERT_NE(form.root, nullptr);
            const std::string before = text_of(form.root);
            ZEClearError(0);
            EXPECT_FALSE(n.name_it(form.root, enclosed, name));
            const std::vector<ErrorRec> records = thread_errors();
            const ErrorRec *r = refusal_of(records, n.function);
            ASSERT_NE(r, nullptr) << "no record 107 under the function's name";
            EXPECT_NE(narrow(r->text.c_str()).find(b.why), std::string::npos) << narrow(r->text.c_str());
            EXPECT_EQ(text_of(form.root), before) << "the form changed";
            expect_written_and_read(form.root, saved);
        }
    }
}

TEST(Renames, AGoodNameIsWrittenAndReadBack) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string source = folder.write("form.xfdl", form65());
    const std::string enclosed = folder.write("notes.txt", "notes\n");
    const std::string saved = (folder.path / "saved.xfdl").string();
    for (const Namer &n : namers()) {
        SCOPED_TRACE(std::string(n.function) + " naming " + n.what + " " + n.good);
        ReadForm form(source);
        ASSERT_NE(form.root, nullptr);
        ASSERT_TRUE(n.name_it(form.root, enclosed, n.good));
        ASSERT_EQ(ZFLWriteForm(form.root, saved.c_str(), nullptr, 0), 0);
        ReadForm again(saved);
        ASSERT_NE(again.root, nullptr);
        EXPECT_NE(text_of(again.root).find(n.reread), std::string::npos) << text_of(again.root);
    }
}

// The characters a name may hold follow the form's version: forms before 6.0 take no
// name that begins with "_", nor a Latin-1 letter, nor ":" in a name.
TEST(Renames, TheCharactersANameMayHoldFollowTheFormsVersion) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    struct Case {
        const char *what;
        std::string bytes;
        const char *name;
        bool taken;
    } cases[] = {
        {"6.5", form65(), "_NAME", true},        {"5.0", form50(), "_NAME", false},
        {"6.5", form65(), "N\xC3\xA9", true},    {"5.0", form50(), "N\xC3\xA9", false},
        {"6.5", form65(), "a:b", true},          {"5.0", form50(), "a:b", false},
        {"5.0", form50(), "a_1", true},
    };
    const std::string saved = (folder.path / "saved.xfdl").string();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + c.name);
        ReadForm form(folder.write(std::string("form") + c.what + ".xfdl", c.bytes));
        ASSERT_NE(form.root, nullptr);
        ZEClearError(0);
        // Narrow names are ISO-8859-1: the wide call gives the letter as it is.
        const std::u16string wide = tb::platform::utf8_to_utf16(c.name);
        EXPECT_EQ(ZFLSetIdentifierW(item(form.root, "PAGE1.NAME"), wide.c_str()) == 0, c.taken);
        if (!c.taken) {
            const std::vector<ErrorRec> records = thread_errors();
            EXPECT_NE(refusal_of(records, "ZFLSetIdentifier"), nullptr);
        }
        expect_written_and_read(form.root, saved);
    }
}

// The global page and the global items keep their name: a form without them is not read.
TEST(Renames, TheGlobalPageAndItemsKeepTheirName) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string source = folder.write("form.xfdl", form65());
    const std::string saved = (folder.path / "saved.xfdl").string();
    struct Case {
        const char *what;
        std::function<VQSObject(VQSObject)> node;
    } cases[] = {
        {"the global page", [](VQSObject r) { return ZFLDereference(r, "global", ZFL_CODE_NONE, ZFL_REFERENCE_PAGE); }},
        {"the form's global item", [](VQSObject r) { return item(r, "global.global"); }},
        {"a page's global item", [](VQSObject r) { return item(r, "PAGE1.global"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ReadForm form(source);
        ASSERT_NE(form.root, nullptr);
        VQSObject node = c.node(form.root);
        ASSERT_NE(node, nullptr);
        ZEClearError(0);
        EXPECT_NE(ZFLSetIdentifier(node, "OTHER"), 0);
        const std::vector<ErrorRec> records = thread_errors();
        const ErrorRec *r = refusal_of(records, "ZFLSetIdentifier");
        ASSERT_NE(r, nullptr);
        EXPECT_NE(narrow(r->text.c_str()).find("keeps its name \"global\""), std::string::npos) << narrow(r->text.c_str());
        EXPECT_EQ(ZFLSetIdentifier(node, "global"), 0) << "its own name";
        expect_written_and_read(form.root, saved);
    }
}

// The newest record's message and text.
std::pair<int32_t, std::string> newest_record() {
    int32_t message = 0;
    char *said = nullptr;
    ZERetrieveError(0, nullptr, nullptr, nullptr, nullptr, &message, &said);
    std::string text = said ? said : "";
    cp_freeA(said);
    return {message, text};
}

// The DOM element of a form node (a new reference).
VQSObject element_of(VQSObject formNode) {
    VQSObject element = nullptr;
    if (formNode) OMUtils_ConvertToNode(formNode, &element);
    return element;
}

// The call is refused on the form read from `source`: its record read last is 107 naming
// `function` and saying `why`, and the form is written as before and read back.
void expect_refused(const std::string &source, const std::string &saved, const char *function, const char *what,
                    const std::function<int32_t(VQSObject root)> &call, const char *why) {
    SCOPED_TRACE(std::string(function) + ": " + what);
    ReadForm form(source);
    ASSERT_NE(form.root, nullptr);
    const std::string before = text_of(form.root);
    ZEClearError(0);
    EXPECT_NE(call(form.root), 0) << "the change was taken";
    const auto [message, text] = newest_record();
    EXPECT_EQ(message, TB_MSG_INVALID_PARAMETERS) << text;
    EXPECT_EQ(text.rfind(std::string(function) + ": ", 0), 0u) << text;
    EXPECT_NE(text.find(why), std::string::npos) << text;
    EXPECT_EQ(text_of(form.root), before) << "the form changed";
    expect_written_and_read(form.root, saved);
}

// The global page and the global items keep their type too: every function that gives an
// element another name (the form nodes' type setters and the DOM's renames) refuses a new
// type or namespace for them, naming itself and why, and the form is written as before.
TEST(Renames, TheGlobalPageAndItemsKeepTheirType) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string source = folder.write("form.xfdl", form65());
    const std::string saved = (folder.path / "saved.xfdl").string();
    auto global_page = [](VQSObject r) { return ZFLDereference(r, "global", ZFL_CODE_NONE, ZFL_REFERENCE_PAGE); };
    auto rename = [](VQSObject node, const char *ns, const char *qualified) {
        VQSObject element = element_of(node), document = nullptr, renamed = nullptr;
        Node_GetOwnerDocument(element, &document);
        const int32_t st = Document_RenameNode(document, element, ns, qualified, &renamed);
        for (VQSObject o : {element, document, renamed})
            if (o) VQSObject_ReleaseRef(o);
        return st;
    };
    struct Case {
        const char *function;
        const char *what;
        std::function<int32_t(VQSObject root)> call;
    } cases[] = {
        {"ZFLSetType", "the form's global item made a field",
         [](VQSObject r) { return ZFLSetType(item(r, "global.global"), "field"); }},
        {"ZFLSetType", "a page's global item made a label",
         [](VQSObject r) { return ZFLSetType(item(r, "PAGE1.global"), "label"); }},
        {"ZFLSetRefCode", "a page's global item given the code of a field",
         [](VQSObject r) {
             return ZFLSetRefCode(item(r, "PAGE1.global"), ZFLFindCodeByName("field", ZFL_KIND_ITEM_TYPE));
         }},
        {"Element_SetQualifiedName", "a page's global item made a field",
         [](VQSObject r) {
             VQSObject element = element_of(item(r, "PAGE1.global"));
             const int32_t st = Element_SetQualifiedName(element, kXfdl65, "field");
             if (element) VQSObject_ReleaseRef(element);
             return st;
         }},
        {"Document_RenameNode", "a page's global item made a field",
         [&](VQSObject r) { return rename(item(r, "PAGE1.global"), kXfdl65, "field"); }},
        {"Document_RenameNode", "a page's global item moved into another namespace",
         [&](VQSObject r) { return rename(item(r, "PAGE1.global"), "urn:tamberly:q", "q:global"); }},
        {"Document_RenameNode", "the global page made a page",
         [&](VQSObject r) { return rename(global_page(r), kXfdl65, "page"); }},
        {"Element_SetQualifiedName", "the global page moved into no namespace",
         [&](VQSObject r) {
             VQSObject element = element_of(global_page(r));
             const int32_t st = Element_SetQualifiedName(element, nullptr, "globalpage");
             if (element) VQSObject_ReleaseRef(element);
             return st;
         }},
    };
    for (const Case &c : cases) expect_refused(source, saved, c.function, c.what, c.call, "keeps its type");
    // Its own type again is taken.
    ReadForm form(source);
    ASSERT_NE(form.root, nullptr);
    EXPECT_EQ(ZFLSetType(item(form.root, "PAGE1.global"), "global"), 0) << ZEGetErrorStack(0);
    expect_written_and_read(form.root, saved);
}

// ... and their place: the global page stands first in the form, a global item first in its
// page. Every function of the form nodes that places or takes away a node refuses a change
// that would put another element there or take them away, naming itself; the form is written
// as before. (The DOM's own functions are rows of the DOM refusals' table.)
TEST(Renames, TheGlobalPageAndItemsKeepTheirPlace) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string source = folder.write("form.xfdl", form65());
    const std::string saved = (folder.path / "saved.xfdl").string();
    auto global_page = [](VQSObject r) { return ZFLDereference(r, "global", ZFL_CODE_NONE, ZFL_REFERENCE_PAGE); };
    struct Case {
        const char *function;
        const char *what;
        std::function<int32_t(VQSObject root)> call;
        const char *why;
    } cases[] = {
        {"ZFLDestroy", "a page's global item", [](VQSObject r) { return int32_t{ZFLDestroy(item(r, "PAGE1.global"))}; },
         "takes away its global item"},
        {"ZFLDestroy", "the form's global item",
         [](VQSObject r) { return int32_t{ZFLDestroy(item(r, "global.global"))}; }, "takes away its global item"},
        {"ZFLCreateNode", "an item before a page's global item",
         [](VQSObject r) {
             VQSObject made = nullptr;
             return int32_t{ZFLCreateNode(item(r, "PAGE1.global"), PLACE_BEFORE_NODE, "field", nullptr, nullptr, "NEW", &made)};
         },
         "before its global item"},
        {"ZFLCreateNode", "an item first in a page",
         [](VQSObject r) {
             VQSObject made = nullptr;
             return int32_t{ZFLCreateNode(page1(r), PLACE_FIRST_CHILD, "field", nullptr, nullptr, "NEW", &made)};
         },
         "before its global item"},
        {"ZFLCreate", "an item first in a page",
         [](VQSObject r) { return ZFLCreate(page1(r), PLACE_FIRST_CHILD, "field", nullptr, nullptr, "NEW") ? 0 : -1; },
         "before its global item"},
        {"ZFLCreate", "a page before the global page",
         [&](VQSObject r) { return ZFLCreate(global_page(r), PLACE_BEFORE_NODE, "page", nullptr, nullptr, "P0") ? 0 : -1; },
         "before its global page"},
        {"ZFLDuplicate", "a copy of an item before a page's global item",
         [](VQSObject r) {
             return ZFLDuplicate(item(r, "PAGE1.NAME"), item(r, "PAGE1.global"), PLACE_BEFORE_NODE, "NEW") ? 0 : -1;
         },
         "before its global item"},
        {"ZFLDuplicate", "a copy of a page before the global page",
         [&](VQSObject r) { return ZFLDuplicate(page1(r), global_page(r), PLACE_BEFORE_NODE, "P0") ? 0 : -1; },
         "before its global page"},
    };
    for (const Case &c : cases) expect_refused(source, saved, c.function, c.what, c.call, c.why);
    // A copy after the global item, and a page after the global page, are taken.
    ReadForm form(source);
    ASSERT_NE(form.root, nullptr);
    EXPECT_NE(ZFLDuplicate(item(form.root, "PAGE1.NAME"), item(form.root, "PAGE1.global"), PLACE_AFTER_NODE, "NEW"),
              nullptr)
        << ZEGetErrorStack(0);
    EXPECT_NE(ZFLCreate(global_page(form.root), PLACE_AFTER_NODE, "page", nullptr, nullptr, "P0"), nullptr)
        << ZEGetErrorStack(0);
    VQSObject global = nullptr;
    EXPECT_EQ(ZFLCreateNode(ZFLDereference(form.root, "P0", ZFL_CODE_NONE, ZFL_REFERENCE_PAGE), PLACE_LAST_CHILD,
                            "global", nullptr, nullptr, "global", &global),
              0);
    expect_written_and_read(form.root, saved);
}

// A page without a sid is a page to the read all the same, which refuses it without its global
// item first: the writer refuses such a form too, rather than write what the read refuses.
TEST(Renames, APageWithoutASidIsWrittenOnlyWithItsGlobalItemFirst) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string saved = (folder.path / "saved.xfdl").string();
    ReadForm form(folder.write("form.xfdl", form65()));
    ASSERT_NE(form.root, nullptr);
    VQSObject root = element_of(form.root), document = nullptr, page = nullptr, appended = nullptr;
    ASSERT_EQ(Node_GetOwnerDocument(root, &document), 0);
    ASSERT_EQ(Document_CreateElementNS(document, kXfdl65, "page", &page), 0);
    ASSERT_EQ(Node_AppendChild(root, page, &appended), 0) << "a page is built before its global item comes";
    ZEClearError(0);
    EXPECT_NE(ZFLWriteForm(form.root, saved.c_str(), nullptr, 0), 0) << "written without its global item";
    const auto [message, text] = newest_record();
    EXPECT_NE(text.find("a page without a sid: its first element is not its global item"), std::string::npos) << text;
    ZEClearError(0);
    VQSObject global = nullptr, added = nullptr;
    ASSERT_EQ(Document_CreateElementNS(document, kXfdl65, "global", &global), 0);
    ASSERT_EQ(Element_SetAttributeNS(global, nullptr, "sid", "global"), 0);
    ASSERT_EQ(Node_AppendChild(page, global, &added), 0);
    expect_written_and_read(form.root, saved);
    for (VQSObject o : {root, document, page, appended, global, added})
        if (o) VQSObject_ReleaseRef(o);
}

// An option's name whose prefix is bound to no namespace where the option stands (the
// reserved prefixes among them, which a form's tree never binds) is refused with the
// function's name, the name given and why, and the form stays as it was.
TEST(Renames, AnOptionNameWithAPrefixBoundNowhereIsRefusedWithItsReason) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string source = folder.write("form.xfdl", form65());
    const std::string saved = (folder.path / "saved.xfdl").string();
    const struct {
        const char *name;
        const char *why;
    } cases[] = {
        {"xmlns:x", "its prefix is xmlns"},
        {"xml:foo", "its prefix is xml"},
        {"nowhere:x", "its prefix nowhere is bound to no namespace"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ReadForm form(source);
        ASSERT_NE(form.root, nullptr);
        const std::string before = text_of(form.root);
        ZEClearError(0);
        EXPECT_NE(ZFLSetIdentifier(option(form.root, "PAGE1.NAME.value"), c.name), 0);
        const auto [message, text] = newest_record();
        EXPECT_EQ(message, TB_MSG_INVALID_PARAMETERS) << text;
        EXPECT_EQ(text.rfind("ZFLSetIdentifier: \"" + std::string(c.name) + "\": ", 0), 0u) << text;
        EXPECT_NE(text.find(c.why), std::string::npos) << text;
        EXPECT_EQ(text_of(form.root), before) << "the form changed";
        expect_written_and_read(form.root, saved);
    }
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
