// Instances of every namespace shape, through every door: the leave request of the examples
// (whose bindings name the instance's elements) gets an instance enclosed through each
// door that encloses one, a bound field set, and is then extracted, submitted, written
// through each door of the form writer and read again. Each time the instance holds what
// was enclosed (every element and attribute by namespace URI and local name), the bound
// fields show its values, and the extracted and submitted bytes, read by Python's parser,
// give the same elements in the same namespaces, the submission without what its
// button's filter leaves out.
#include "instance_fixture.h"

#include <malloc.h>

#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>

#include "NamedNodeMap.h"
#include "formNodeP.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_forms.h"
#include "support/write_doors.h"
#include "platform/instrumented.h"

using namespace bmtest;

namespace {

constexpr bool kHeapTells = tb::platform::kHeapInUseTells;

constexpr const char *kNotes = "Kept for the office, never sent";

// A shape of instance: the instance as enclosed, the prefix the form's bindings name its
// fields with ("null": no namespace), and, in the same namespaces, a name element that
// replaces the enclosed one and an element appended to the instance's root.
struct Shape {
    const char *what;
    std::string xml;
    const char *prefix;
    std::string name;
    std::string extra;
};

std::string fields(const std::string &open, const std::string &close) {
    return open + "name>Grace Hopper" + close + "name>" + open + "days>5" + close + "days>" + open + "notes>" + kNotes +
           close + "notes>";
}

const std::vector<Shape> &shapes() {
    static const std::vector<Shape> all = {
        {"no namespace", "<leave>" + fields("<", "</") + "</leave>", "null", "<name>Grace Hopper</name>",
         "<extra>x</extra>"},
        {"a default namespace of its own", "<leave xmlns=\"urn:leave\">" + fields("<", "</") + "</leave>", "l",
         "<name xmlns=\"urn:leave\">Grace Hopper</name>", "<extra xmlns=\"urn:leave\">x</extra>"},
        {"prefixed", "<p:leave xmlns:p=\"urn:p\">" + fields("<p:", "</p:") + "</p:leave>", "p",
         "<p:name xmlns:p=\"urn:p\">Grace Hopper</p:name>", "<p:extra xmlns:p=\"urn:p\">x</p:extra>"},
        {"a prefixed root over elements of no namespace", "<p:leave xmlns:p=\"urn:p\">" + fields("<", "</") + "</p:leave>",
         "null", "<name>Grace Hopper</name>", "<extra>x</extra>"},
        {"attributes in namespaces",
         "<leave xmlns:a=\"urn:a\" a:kind=\"annual\" plain=\"1\"><name a:checked=\"yes\">Grace Hopper</name>"
         "<days>5</days><notes>" + std::string(kNotes) + "</notes></leave>",
         "null", "<name xmlns:a=\"urn:a\" a:checked=\"yes\">Grace Hopper</name>",
         "<extra xmlns:a=\"urn:a\" a:n=\"1\">x</extra>"},
        {"xml:lang", "<leave xml:lang=\"en\"><name xml:lang=\"en-GB\">Grace Hopper</name><days>5</days><notes>" +
                         std::string(kNotes) + "</notes></leave>",
         "null", "<name xml:lang=\"en-GB\">Grace Hopper</name>", "<extra xml:lang=\"fr\">x</extra>"},
        {"a default namespace inside, undeclared below it",
         "<leave>" + fields("<", "</") + "<box xmlns=\"urn:box\"><inner xmlns=\"\">i</inner><in>j</in></box></leave>",
         "null", "<name>Grace Hopper</name>", "<extra><deeper>y</deeper></extra>"},
    };
    return all;
}

std::string replaced(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// The examples' leave request, its bindings naming the fields with `prefix` (declared on
// the form for the namespaced shapes); its submission keeps the default namespace and the
// prefixes of the shapes, so that the extract writes the namespaces in scope and the
// submission those it lists.
std::string leave_form(const std::string &prefix) {
    std::ifstream in(source_path("examples/forms/leave-data.xfdl"), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string form = s.str();
    if (form.empty()) return form;
    form = replaced(form, "version=\"6.5\">", "xmlns:l=\"urn:leave\" xmlns:p=\"urn:p\" version=\"6.5\">");
    form = replaced(form, "<submission id=\"send\"", "<submission includenamespaceprefixes=\"#default l p\" id=\"send\"");
    return replaced(form, "[0][null:", "[0][" + prefix + ":");
}

// The ways to enclose the instance.
enum class Enclose { File, PoolOnFile, PoolInMemory, ReplaceByReference, AppendByReference };
const struct {
    Enclose how;
    const char *what;
} kEncloses[] = {
    {Enclose::File, "ZFLEncloseInstance"},
    {Enclose::PoolOnFile, "ZFLEncloseInstanceFromPool on a file"},
    {Enclose::PoolInMemory, "ZFLEncloseInstanceFromPool from memory"},
    {Enclose::ReplaceByReference, "the name element replaced by a reference"},
    {Enclose::AppendByReference, "an element appended by a reference"},
};

bool enclose_pool(VQSObject form, VQSObject pool, const char *reference, int16_t append) {
    if (!pool) return false;
    const bool ok = ZFLEncloseInstanceFromPool(form, "leave", pool, 0, nullptr, reference, nullptr, append) == 0;
    DPClose(&pool);
    return ok;
}

VQSObject memory_pool(const std::string &xml, void **buffer) {
    *buffer = zt_malloc(xml.size());
    if (!*buffer) return nullptr;
    std::memcpy(*buffer, xml.data(), xml.size());
    return DPOpenMem(buffer, static_cast<int32_t>(xml.size()), "rb");
}

// Encloses the shape into the form: the instance it then holds, as XML.
std::string enclose(VQSObject form, const Shape &shape, Enclose how, const TempFolder &folder) {
    const std::string file = folder.write("instance.xml", shape.xml);
    switch (how) {
    case Enclose::File:
        return ZFLEncloseInstance(form, "leave", file.c_str(), 0, nullptr, nullptr, nullptr, 0) == 0 ? shape.xml : "";
    case Enclose::PoolOnFile:
        return enclose_pool(form, DPOpenFileW(tb::platform::utf8_to_utf16(file).c_str(), u"rb"), nullptr, 0) ? shape.xml
                                                                                                             : "";
    case Enclose::PoolInMemory: {
        void *buffer = nullptr;
        const bool ok = enclose_pool(form, memory_pool(shape.xml, &buffer), nullptr, 0);
        zt_free(buffer);
        return ok ? shape.xml : "";
    }
    case Enclose::ReplaceByReference: {
        // First an instance with another name, then its name element replaced.
        const std::string before = folder.write("before.xml", replaced(shape.xml, "Grace Hopper", "Ada Lovelace"));
        const std::string name = folder.write("name.xml", shape.name);
        const std::string reference = std::string("[0][") + shape.prefix + ":name]";
        if (ZFLEncloseInstance(form, "leave", before.c_str(), 0, nullptr, nullptr, nullptr, 0) != 0) return "";
        return ZFLEncloseInstance(form, "leave", name.c_str(), 0, nullptr, reference.c_str(), nullptr, 0) == 0 ? shape.xml
                                                                                                              : "";
    }
    case Enclose::AppendByReference: {
        const std::string extra = folder.write("extra.xml", shape.extra);
        if (ZFLEncloseInstance(form, "leave", file.c_str(), 0, nullptr, nullptr, nullptr, 0) != 0) return "";
        if (ZFLEncloseInstance(form, "leave", extra.c_str(), 0, nullptr, "[0]", nullptr, 1) != 0) return "";
        std::string xml = shape.xml;
        return xml.insert(xml.rfind("</"), shape.extra);
    }
    }
    return "";
}

using write_doors::kWriteDoors;

std::string wide_text(int32_t (*get)(VQSObject, TBWChar **), VQSObject node) {
    TBWChar *value = nullptr;
    const std::string out = get(node, &value) == 0 ? narrow(value) : std::string();
    cp_freeW(value);
    return out;
}

std::string trimmed(const std::string &s) {
    const size_t first = s.find_first_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// An element as "{namespace}local {ns}attribute=value ...(children)", the attributes
// sorted and namespace declarations left out, texts trimmed and blank ones left out: the
// same outline as `kPythonOutline` gives of XML bytes.
std::string outline(VQSObject element) {
    std::string out = "{" + wide_text(&Node_GetNamespaceURIW, element) + "}" + wide_text(&Node_GetLocalNameW, element);
    VQSObject attributes = nullptr;
    uint32_t count = 0;
    if (Node_GetAttributes(element, &attributes) == 0 && attributes) NamedNodeMap_GetLength(attributes, &count);
    std::vector<std::string> listed;
    for (uint32_t i = 0; i < count; ++i) {
        VQSObject a = nullptr;
        NamedNodeMap_Item(attributes, i, &a);
        const std::string ns = wide_text(&Node_GetNamespaceURIW, a);
        if (ns != "http://www.w3.org/2000/xmlns/")
            listed.push_back(" {" + ns + "}" + wide_text(&Node_GetLocalNameW, a) + "=" + wide_text(&Node_GetNodeValueW, a));
        VQSObject_ReleaseRef(a);
    }
    if (attributes) VQSObject_ReleaseRef(attributes);
    std::sort(listed.begin(), listed.end());
    for (const std::string &l : listed) out += l;
    std::vector<std::string> children;
    VQSObject child = nullptr;
    Node_GetFirstChild(element, &child);
    while (child) {
        uint16_t type = 0;
        Node_GetNodeType(child, &type);
        if (type == 1) children.push_back(outline(child));
        if (type == 3 || type == 4) {
            const std::string t = trimmed(wide_text(&Node_GetNodeValueW, child));
            if (!t.empty()) children.push_back(t);
        }
        VQSObject next = nullptr;
        Node_GetNextSibling(child, &next);
        VQSObject_ReleaseRef(child);
        child = next;
    }
    out += "(";
    for (size_t i = 0; i < children.size(); ++i) out += (i ? "," : "") + children[i];
    return out + ")";
}

constexpr const char *kPythonOutline = R"(import sys, xml.etree.ElementTree as ET
def name(n):
    return n if n.startswith('{') else '{}' + n
def outline(e):
    kids = []
    if e.text and e.text.strip(): kids.append(e.text.strip())
    for c in e:
        kids.append(outline(c))
        if c.tail and c.tail.strip(): kids.append(c.tail.strip())
    attrs = sorted(' %s=%s' % (name(k), v) for k, v in e.attrib.items())
    return name(e.tag) + ''.join(attrs) + '(' + ','.join(kids) + ')'
for line in open(sys.argv[1]):
    line = line.strip()
    try:
        print(outline(ET.fromstring(bytes.fromhex(line))) if line != '-' else 'no bytes')
    except Exception as x:
        print('unreadable: %s' % x)
)";

// What one state of the form shows: the instance, the bound fields, and the extracted and
// submitted bytes (checked once Python has read them all).
struct Seen {
    std::string where;
    std::string expected;  // the instance as enclosed, its days set to 7
    std::string sent;      // the same without the notes the filter leaves out
    std::string instance;  // the instance's outline in the form
    std::string extracted; // bytes
    std::string pooled;    // bytes, extracted to a pool
    std::string submitted; // bytes
};

std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

VQSObject dom_of(VQSObject formNode) {
    VQSObject node = nullptr;
    OMUtils_ConvertToNode(formNode, &node);
    return node;
}

// A bound field's value (the node keeps the text).
std::string literal(VQSObject form, const char *reference) {
    char *value = nullptr;
    return ZFLGetLiteralByRef(form, reference, 0, &value) == 0 && value ? value : "<none>";
}

// Looks at the form: the bound fields here, the rest into `seen`.
void look(VQSObject form, const TempFolder &folder, Seen &seen) {
    SCOPED_TRACE(seen.where);
    EXPECT_EQ(literal(form, "PAGE1.NAME.value"), "Grace Hopper");
    EXPECT_EQ(literal(form, "PAGE1.DAYS.value"), "7");
    EXPECT_EQ(literal(form, "PAGE1.NOTES.value"), kNotes);
    VQSObject root = dom_of(form);
    ASSERT_NE(root, nullptr);
    VQSObject data = element_at_path(root, {u"globalpage", u"global", u"bindmodel", u"instances", u"instance"});
    VQSObject first = nullptr;
    if (data) Node_GetFirstChildByType(data, 1, &first);
    seen.instance = first ? outline(first) : "no instance";
    if (first) VQSObject_ReleaseRef(first);
    if (data) VQSObject_ReleaseRef(data);
    const std::string extracted = (folder.path / "extracted.xml").string();
    EXPECT_EQ(ZFLExtractInstance(form, "leave", nullptr, nullptr, extracted.c_str(), 0, nullptr, nullptr, nullptr), 0)
        << last_error().stack;
    seen.extracted = file_bytes(extracted);
    void *buffer = nullptr;
    VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(ZFLExtractInstanceToPool(form, "leave", nullptr, nullptr, pool, 0, nullptr, nullptr, nullptr), 0)
        << last_error().stack;
    const int32_t length = DPTell(pool);
    DPClose(&pool);
    seen.pooled = buffer && length > 0 ? std::string(static_cast<char *>(buffer), static_cast<size_t>(length)) : "";
    zt_free(buffer);
    // The submission of the button that leaves the notes out.
    VQSObject button = element_by_sid(root, u"SEND"), trigger = nullptr;
    ASSERT_NE(button, nullptr);
    ASSERT_EQ(OMUtils_ConvertToFormNodeP(button, &trigger), 0);
    VQSObject_ReleaseRef(button);
    const std::string submitted = (folder.path / "submitted.xml").string();
    char *type = nullptr;
    EXPECT_EQ(ZFLWriteDocument(form, submitted.c_str(), trigger, WRITE_FOR_TRANSMIT, "application/xml; id=send", &type),
              0)
        << last_error().stack;
    cp_freeA(type);
    seen.submitted = file_bytes(submitted);
    EXPECT_EQ(seen.submitted.find(kNotes), std::string::npos) << "the filter's notes were sent:\n" << seen.submitted;
    VQSObject_ReleaseRef(root);
}

// Every shape, every way to enclose it, every door of the writer: the instance, its bound
// fields and its extracted and submitted data are those of the instance as enclosed, in
// the form and after each write and read.
TEST(BindModelInstanceNamespaces, EveryShapeKeepsItsNamespacesThroughEveryDoor) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    std::vector<Seen> seen;
    for (const Shape &shape : shapes()) {
        const std::string form = folder.write("leave.xfdl", leave_form(shape.prefix));
        ASSERT_FALSE(file_bytes(form).empty());
        for (const auto &e : kEncloses) {
            const std::string where = std::string(shape.what) + ", " + e.what;
            SCOPED_TRACE(where);
            ReadForm read(form);
            ASSERT_NE(read.root, nullptr) << last_error().stack;
            std::string expected = enclose(read.root, shape, e.how, folder);
            ASSERT_FALSE(expected.empty()) << last_error().stack;
            ASSERT_EQ(ZFLSetLiteralByRef(read.root, "PAGE1.DAYS.value", 0, "7"), 0) << last_error().stack;
            expected = replaced(expected, ">5<", ">7<");
            std::string sent = expected;
            const size_t notes = sent.find("notes>");
            sent.erase(sent.rfind('<', notes), sent.find("notes>", notes + 6) + 6 - sent.rfind('<', notes));
            Seen before;
            before.where = where + ", before any write";
            before.expected = expected;
            before.sent = sent;
            look(read.root, folder, before);
            seen.push_back(before);
            for (const auto &door : kWriteDoors) {
                Seen after = before;
                after.where = where + ", written by " + door.what + " and read again";
                SCOPED_TRACE(after.where);
                const std::string saved = (folder.path / "saved.xfdl").string();
                ASSERT_TRUE(door.write(read.root, saved)) << last_error().stack;
                ReadForm again(saved);
                ASSERT_NE(again.root, nullptr) << last_error().stack << file_bytes(saved);
                look(again.root, folder, after);
                seen.push_back(after);
            }
        }
    }
    // Python reads every expected instance and every byte written.
    std::string lines;
    std::vector<std::string> inputs;
    for (const Seen &s : seen)
        for (const std::string *x : {&s.expected, &s.sent, &s.extracted, &s.pooled, &s.submitted}) {
            inputs.push_back(*x);
            lines += (x->empty() ? std::string("-") : hex(*x)) + "\n";
        }
    const std::string input = folder.write("outlines.txt", lines);
    std::istringstream printed(run_python(kPythonOutline, input));
    std::map<size_t, std::string> outlines;
    std::string line;
    for (size_t i = 0; std::getline(printed, line); ++i) outlines[i] = line;
    ASSERT_EQ(outlines.size(), inputs.size());
    size_t i = 0;
    for (const Seen &s : seen) {
        SCOPED_TRACE(s.where);
        const std::string &expected = outlines[i++], &sent = outlines[i++];
        EXPECT_EQ(s.instance, expected) << "the instance in the form";
        EXPECT_EQ(outlines[i++], expected) << "ZFLExtractInstance wrote:\n" << s.extracted;
        EXPECT_EQ(outlines[i++], expected) << "ZFLExtractInstanceToPool wrote:\n" << s.pooled;
        EXPECT_EQ(outlines[i++], sent) << "the submission sent:\n" << s.submitted;
    }
}

} // namespace

// A server's pattern: a form read, its instance extracted and the form let go, on every
// request, through each door. An extract wraps the DOM elements it walks, whose objects wait
// in their class's pool from one form to the next; what a request's wrapper registers on
// such an object ends with the object's use, when the form's end puts it into the pool: the
// heap in use stays the same from request to request.
TEST(BindModelInstanceNamespaces, ExtractsLeaveNothingBehind) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string form = folder.write("leave.xfdl", leave_form(shapes().front().prefix));
    const std::string extracted = (folder.path / "extracted.xml").string();
    const struct Door {
        const char *what;
        int calls;
        std::function<bool(VQSObject)> extract;
    } doors[] = {
        {"ZFLExtractInstance", 600,
         [&](VQSObject root) {
             return ZFLExtractInstance(root, "leave", nullptr, nullptr, extracted.c_str(), 0, nullptr, nullptr,
                                       nullptr) == 0;
         }},
        {"ZFLExtractInstanceToPool", 1500,
         [&](VQSObject root) {
             void *buffer = nullptr;
             VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
             const bool ok = pool && ZFLExtractInstanceToPool(root, "leave", nullptr, nullptr, pool, 0, nullptr,
                                                              nullptr, nullptr) == 0;
             if (pool) DPClose(&pool);
             zt_free(buffer);
             return ok;
         }},
    };
    const auto request = [&](const Door &door) {
        ReadForm read(form);
        return read.root && door.extract(read.root);
    };
    for (const Door &door : doors) {
        SCOPED_TRACE(door.what);
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(request(door)) << last_error().stack;
        const size_t before = tb::platform::heap_in_use();
        for (int i = 0; i < door.calls; ++i) ASSERT_TRUE(request(door)) << last_error().stack;
        const size_t after = tb::platform::heap_in_use();
        // Two listener records of an element object a request would be 57 KiB over 600 requests.
        if (kHeapTells) {
            EXPECT_LT(after, before + 32 * 1024)
                << "the heap grew by " << (after - before) << " bytes over " << door.calls << " requests";
        }
    }
}

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
