// What a program encloses in a form's instance is what is bound, extracted, submitted,
// saved and read back, whatever the instance's shape: text split by comments and
// instructions, mixed content, xml:space="preserve", element-only content with comments,
// instructions and attributes in namespaces. Each shape goes in through every enclose
// door (a file, a pool opened on a file, a pool filled from memory; replacing the whole
// instance or appended to an element by a reference), then out through every door that
// writes it (extracted to a file and to a pool, submitted; the form written to a file,
// gzipped, to a string, to a pool and saved, and read again). The only difference allowed
// is the layout white space between the elements of element-only content; the expected
// outlines come from Python's XML parser, the canonical bytes from libxml2's canonicalizer.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

#include "instance_fixture.h"

#include "NamedNodeMap.h"
#include "formNodeP.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/legacy_forms.h"

using namespace bmtest;

namespace {

constexpr const char *kLeave = "urn:example:leave";

// A 6.5 form whose data model holds the instance "leave" (`instance` as its content),
// the fields NAME, DAYS and NOTES bound to its name, days and notes elements (in the
// namespace kLeave, named by the prefix "lv" of the form), the submission "send" of the
// instance (listing the default namespace and "lv", so that the extracts write the
// namespaces in scope and the submission those it lists), and the button SEND that
// submits it leaving NOTES out.
std::string leave_form(const std::string &instance) {
    const std::string ns = nctest::kXfdl65;
    auto bind = [](const char *element, const char *item) {
        return std::string("<bind><instanceid>leave</instanceid><ref>[0][lv:") + element + "]</ref><boundoption>PAGE1." +
               item + ".value</boundoption></bind>\n";
    };
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"" + ns + "\" xmlns:xfdl=\"" + ns +
           "\" xmlns:lv=\"" + kLeave + "\">\n"
           "   <globalpage sid=\"global\">\n"
           "      <global sid=\"global\">\n"
           "         <bindmodel>\n"
           "            <instances>\n"
           "               <instance id=\"leave\">" + instance + "</instance>\n"
           "            </instances>\n"
           "            <bindings>\n" + bind("name", "NAME") + bind("days", "DAYS") + bind("notes", "NOTES") +
           "            </bindings>\n"
           "            <submissions>\n"
           "               <submission id=\"send\" includenamespaceprefixes=\"#default lv\" mediatype=\"application/xml\"><instanceid>leave</instanceid>"
           "</submission>\n"
           "            </submissions>\n"
           "         </bindmodel>\n"
           "      </global>\n"
           "   </globalpage>\n"
           "   <page sid=\"PAGE1\">\n"
           "      <global sid=\"global\"><label>Leave</label></global>\n"
           "      <field sid=\"NAME\"><value></value></field>\n"
           "      <field sid=\"DAYS\"><format><datatype>integer</datatype></format><value></value></field>\n"
           "      <field sid=\"NOTES\"><value></value></field>\n"
           "      <button sid=\"SEND\"><type>submit</type><url><ae>http://localhost/leave</ae></url>"
           "<transmititemrefs><filter>omit</filter><ref>PAGE1.NOTES</ref></transmititemrefs></button>\n"
           "   </page>\n"
           "</XFDL>\n";
}

const std::string kPlain = std::string("<leave xmlns=\"") + kLeave +
                           "\"><name>Ada Lovelace</name><days>3</days><notes>Ask about the overlap</notes></leave>";

// One shape: the form's instance before, what is enclosed (replacing the instance, or
// appended to the element `reference` names), the instance as enclosed, and the bound
// values it gives.
struct Shape {
    const char *what;
    std::string before;
    std::string enclosed;
    const char16_t *reference; // null: the whole instance is replaced
    std::string expected;      // the instance's element as enclosed
    const char *name, *days, *notes;
};

std::string leave(const std::string &attributes, const std::string &content) {
    return std::string("<leave xmlns=\"") + kLeave + "\"" + attributes + ">" + content + "</leave>";
}

const std::vector<Shape> &shapes() {
    static const std::vector<Shape> all = [] {
        const std::string x = std::string("<x xmlns=\"") + kLeave + "\"/>";
        auto replaced = [](const char *what, const std::string &xml, const char *name, const char *days,
                           const char *notes) { return Shape{what, kPlain, xml, nullptr, xml, name, days, notes}; };
        std::vector<Shape> s = {
            replaced("element-only", leave("", "<name>Grace Hopper</name><days>5</days><notes>n</notes>"),
                     "Grace Hopper", "5", "n"),
            replaced("a comment inside a value", leave("", "<name>Grace Hopper<!--in--></name><days>5</days><notes>n</notes>"),
                     "Grace Hopper", "5", "n"),
            replaced("a value split by a comment", leave("", "<name>Grace <!--c-->Hopper</name><days>5</days><notes>n</notes>"),
                     "Grace Hopper", "5", "n"),
            replaced("an instruction inside a value",
                     leave("", "<name>Grace<?mark here?> Hopper</name><days>5</days><notes>n</notes>"), "Grace Hopper",
                     "5", "n"),
            replaced("mixed content", leave("", "<name>Grace Hopper</name><days>5</days><notes>Ask about the overlap<x/></notes>"),
                     "Grace Hopper", "5", "Ask about the overlap"),
            replaced("xml:space=\"preserve\"",
                     leave(" xml:space=\"preserve\"", "<notes>n</notes><name>Grace Hopper</name> <days>5</days>\n"),
                     "Grace Hopper", "5", "n"),
            replaced("xml:space=\"preserve\", the white space beside the element the filter leaves out",
                     leave(" xml:space=\"preserve\"", "\n <name>Grace Hopper</name> <notes>n</notes>\n\t<days>5</days> "),
                     "Grace Hopper", "5", "n"),
            replaced("mixed content, the white space beside the element the filter leaves out",
                     leave("", "Leave for <name>Grace Hopper</name> <notes>n</notes>\n<days>5</days> days"),
                     "Grace Hopper", "5", "n"),
            replaced("prefixed below a root in the same namespace by default",
                     leave("", std::string("<q:name xmlns:q=\"") + kLeave + "\">Grace Hopper</q:name><days>5</days>"
                               "<notes>n</notes>"),
                     "Grace Hopper", "5", "n"),
            replaced("xml:space=\"default\" inside \"preserve\"",
                     leave(" xml:space=\"preserve\"",
                           " <name>Grace Hopper</name><days>5</days><notes xml:space=\"default\"><x/><x/></notes>"),
                     "Grace Hopper", "5", ""),
            replaced("prefixed, with comments, an instruction and attributes in namespaces",
                     std::string("<p:leave xmlns:p=\"") + kLeave +
                         "\" xmlns:a=\"urn:example:a\" a:kind=\"annual\"><!--top--><p:name xml:lang=\"en\">Grace "
                         "Hopper</p:name><?audit ok?><p:days a:unit=\"d\">5</p:days><p:notes>n</p:notes></p:leave>",
                     "Grace Hopper", "5", "n"),
            {"appended to an element that holds text", kPlain, x, u"[0][lv:notes]",
             leave("", "<name>Ada Lovelace</name><days>3</days><notes>Ask about the overlap<x/></notes>"), "Ada Lovelace",
             "3", "Ask about the overlap"},
            {"appended under xml:space=\"preserve\"",
             leave(" xml:space=\"preserve\"", "<name>Ada Lovelace</name> <days>3</days><notes>n</notes>"), x, u"[0]",
             leave(" xml:space=\"preserve\"", "<name>Ada Lovelace</name> <days>3</days><notes>n</notes><x/>"),
             "Ada Lovelace", "3", "n"},
            {"appended to element-only content", kPlain, x, u"[0]",
             leave("", "<name>Ada Lovelace</name><days>3</days><notes>Ask about the overlap</notes><x/>"), "Ada Lovelace",
             "3", "Ask about the overlap"},
        };
        return s;
    }();
    return all;
}

// ---- what Python's parser makes of an instance ----

// For each XML text: its outline and its canonical form (libxml2's exclusive canonical
// XML with comments, which keeps each element's and attribute's own prefix and declares
// only the namespaces a node uses, where it first uses them: a writer that renamed a
// prefix would be seen, the namespaces an extract inherits from the form are not), each with
// the layout white space dropped (white space alone in an element that holds no text,
// outside xml:space="preserve", and not below an element that holds text), and the
// canonical form without the `notes` element of the leave namespace (what the submission
// sends). With `keepAll` nothing is dropped. Asked once for many texts.
struct Reading {
    std::string outline, canonical, filtered;
};

const char *kPythonReader = R"PY(
import sys, json, subprocess, xml.dom.minidom as M
XML = 'http://www.w3.org/XML/1998/namespace'
LEAVE = sys.argv[1]
keep = sys.argv[2] == 'keep'
def holds_text(e):
    return any(c.nodeType == c.CDATA_SECTION_NODE or
               (c.nodeType == c.TEXT_NODE and c.data.strip(' \t\r\n')) for c in e.childNodes)
def drop_layout(e, preserved):
    if e.hasAttributeNS(XML, 'space'):
        preserved = e.getAttributeNS(XML, 'space') == 'preserve'
    if preserved or holds_text(e):
        return
    for c in list(e.childNodes):
        if c.nodeType == c.TEXT_NODE:
            e.removeChild(c)
        elif c.nodeType == c.ELEMENT_NODE:
            drop_layout(c, preserved)
def outline(n):
    if n.nodeType == n.TEXT_NODE or n.nodeType == n.CDATA_SECTION_NODE:
        return json.dumps(n.data)
    if n.nodeType == n.COMMENT_NODE:
        return '<!--' + n.data + '-->'
    if n.nodeType == n.PROCESSING_INSTRUCTION_NODE:
        return '<?' + n.target + ' ' + n.data + '?>'
    attrs = sorted('@{%s}%s=%s' % (a.namespaceURI or '', a.localName, a.value)
                   for a in n.attributes.values() if a.namespaceURI != 'http://www.w3.org/2000/xmlns/'
                   and a.name != 'xmlns' and not a.name.startswith('xmlns:'))
    inner = attrs + [outline(c) for c in n.childNodes]
    return '{%s}%s' % (n.namespaceURI or '', n.localName) + ('(' + ','.join(inner) + ')' if inner else '')
def canonicalize(e):
    done = subprocess.run(['xmllint', '--nonet', '--exc-c14n', '-'], input=e.toxml().encode(),
                          capture_output=True, check=True)
    return done.stdout.decode()
def unreadable():
    print(*(['<unreadable>'.encode().hex()] * 3))
for arg in sys.argv[3:]:
    try:
        doc = M.parseString(bytes.fromhex(arg))
    except Exception:
        unreadable()
        continue
    root = doc.documentElement
    if not keep:
        drop_layout(root, False)
    shape = outline(root)
    canonical = canonicalize(root)
    for c in list(root.childNodes):
        if c.nodeType == c.ELEMENT_NODE and c.namespaceURI == LEAVE and c.localName == 'notes':
            root.removeChild(c)
    filtered = canonicalize(root)
    print(shape.encode().hex(), canonical.encode().hex(), filtered.encode().hex())
)PY";

std::string unhex(const std::string &h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

std::vector<Reading> python_readings(const std::vector<std::string> &texts, bool keepAll) {
    std::string args = std::string(kLeave) + (keepAll ? " keep" : " drop");
    for (const std::string &t : texts) args += " " + (t.empty() ? std::string("00") : hex(t));
    std::istringstream lines(run_python(kPythonReader, args));
    std::vector<Reading> out;
    std::string a, b, c;
    while (lines >> a >> b >> c) out.push_back({unhex(a), unhex(b), unhex(c)});
    EXPECT_EQ(out.size(), texts.size()) << "Python could not read every text";
    out.resize(texts.size());
    return out;
}

// ---- what the form holds ----

struct Obj {
    VQSObject o = nullptr;
    Obj() = default;
    explicit Obj(VQSObject p) : o(p) {}
    Obj(const Obj &) = delete;
    Obj &operator=(const Obj &) = delete;
    Obj(Obj &&other) noexcept : o(std::exchange(other.o, nullptr)) {}
    ~Obj() {
        if (o) VQSObject_ReleaseRef(o);
    }
    VQSObject *out() { return &o; }
    operator VQSObject() const { return o; }
};

std::string take(TBWChar *text) {
    std::string s = narrow(text);
    cp_freeW(text);
    return s;
}

std::string json_text(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') out += std::string("\\") + static_cast<char>(c);
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else out += static_cast<char>(c);
    }
    return out + "\"";
}

bool blank(const std::string &s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// The outline of an element of the form's tree in the format of the Python reader, with
// the layout white space dropped by the same rule unless `keepAll`.
std::string dom_outline(VQSObject node, bool keepAll, bool preserved = false) {
    uint16_t type = 0;
    Node_GetNodeType(node, &type);
    TBWChar *raw = nullptr;
    if (type == 3 || type == 4) {
        Node_GetNodeValueW(node, &raw);
        return json_text(take(raw));
    }
    if (type == 8) {
        Node_GetNodeValueW(node, &raw);
        return "<!--" + take(raw) + "-->";
    }
    if (type == 7) {
        TBWChar *target = nullptr;
        Node_GetNodeNameW(node, &target);
        Node_GetNodeValueW(node, &raw);
        return "<?" + take(target) + " " + take(raw) + "?>";
    }
    std::vector<std::string> attrs;
    Obj map;
    Node_GetAttributes(node, map.out());
    uint32_t count = 0;
    if (map.o) NamedNodeMap_GetLength(map, &count);
    for (uint32_t i = 0; i < count; ++i) {
        Obj a;
        NamedNodeMap_Item(map, i, a.out());
        TBWChar *ns = nullptr, *local = nullptr, *name = nullptr, *value = nullptr;
        Node_GetNamespaceURIW(a, &ns);
        Node_GetLocalNameW(a, &local);
        Node_GetNodeNameW(a, &name);
        Node_GetNodeValueW(a, &value);
        const std::string n = take(name), uri = take(ns), l = take(local), v = take(value);
        if (uri == "http://www.w3.org/2000/xmlns/" || n == "xmlns" || n.rfind("xmlns:", 0) == 0) continue;
        if (uri == "http://www.w3.org/XML/1998/namespace" && l == "space") preserved = v == "preserve";
        attrs.push_back("@{" + uri + "}" + l + "=" + v);
    }
    std::sort(attrs.begin(), attrs.end());
    std::vector<Obj> children;
    bool holdsText = false;
    {
        VQSObject c = nullptr;
        Node_GetFirstChild(node, &c);
        while (c) {
            children.emplace_back(c);
            uint16_t t = 0;
            Node_GetNodeType(c, &t);
            if (t == 4) holdsText = true;
            if (t == 3) {
                TBWChar *v = nullptr;
                Node_GetNodeValueW(c, &v);
                if (!blank(take(v))) holdsText = true;
            }
            VQSObject next = nullptr;
            Node_GetNextSibling(c, &next);
            c = next;
        }
    }
    const bool dropLayout = !keepAll && !preserved && !holdsText;
    std::vector<std::string> inner = attrs;
    for (const Obj &c : children) {
        uint16_t t = 0;
        Node_GetNodeType(c, &t);
        if (dropLayout && t == 3) continue;
        // Below an element that holds text or keeps its white space, nothing is layout.
        inner.push_back(dom_outline(c, keepAll || !dropLayout, preserved));
    }
    TBWChar *ns = nullptr, *local = nullptr;
    Node_GetNamespaceURIW(node, &ns);
    Node_GetLocalNameW(node, &local);
    std::string out = "{" + take(ns) + "}" + take(local);
    if (!inner.empty()) {
        out += "(";
        for (size_t i = 0; i < inner.size(); ++i) out += (i ? "," : "") + inner[i];
        out += ")";
    }
    return out;
}

// The instance's data element of a form (a new reference), or null.
VQSObject data_element(VQSObject form) {
    Obj root;
    if (OMUtils_ConvertToNode(form, root.out()) != 0 || !root.o) return nullptr;
    Obj instance(element_at_path(root, {u"globalpage", u"global", u"bindmodel", u"instances", u"instance"}));
    VQSObject data = nullptr;
    if (instance.o) Node_GetFirstChildByType(instance, 1, &data);
    return data;
}

std::string bound(VQSObject form, const char16_t *reference) {
    TBWChar *literal = nullptr; // kept by the node
    if (ZFLGetLiteralByRefW(form, reference, 0, &literal) != 0) return "<failed>";
    return narrow(literal);
}

std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string memory_pool_text(VQSObject pool, void *buffer) {
    const int32_t length = DPTell(pool);
    return buffer && length > 0 ? std::string(static_cast<char *>(buffer), static_cast<size_t>(length)) : "";
}

// What a form shows of its instance: the bound values, the outline of the data element,
// the data extracted to a file and to a pool, and the data the SEND button submits.
struct Seen {
    std::string name, days, notes, outline, fileExtract, poolExtract, submitted;
};

Seen seen(VQSObject form, const TempFolder &folder, bool keepAll) {
    Seen s;
    s.name = bound(form, u"PAGE1.NAME.value");
    s.days = bound(form, u"PAGE1.DAYS.value");
    s.notes = bound(form, u"PAGE1.NOTES.value");
    Obj data(data_element(form));
    s.outline = data.o ? dom_outline(data, keepAll) : "<no data>";
    const std::string path = (folder.path / "extracted.xml").string();
    std::remove(path.c_str());
    if (ZFLExtractInstanceW(form, u"leave", nullptr, nullptr, tb::platform::utf8_to_utf16(path).c_str(), 0, nullptr,
                            nullptr, nullptr) == 0)
        s.fileExtract = file_bytes(path);
    void *buffer = nullptr;
    VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
    if (pool && ZFLExtractInstanceToPoolW(form, u"leave", nullptr, nullptr, pool, 0, nullptr, nullptr, nullptr) == 0)
        s.poolExtract = memory_pool_text(pool, buffer);
    if (pool) DPClose(&pool);
    zt_free(buffer);
    buffer = nullptr;
    Obj trigger(ZFLDereferenceW(form, u"PAGE1.SEND", 0, 0x20000));
    pool = DPOpenMemW(&buffer, 0, u"wb");
    if (pool && trigger.o &&
        ZFLWriteDocumentPoolW(form, pool, trigger, WRITE_FOR_TRANSMIT, u"application/xml; id=send", nullptr) == 0)
        s.submitted = memory_pool_text(pool, buffer);
    if (pool) DPClose(&pool);
    zt_free(buffer);
    ZEClearError(0);
    return s;
}

// ---- the doors ----

enum class Enclose { kFile, kFilePool, kMemory };
constexpr Enclose kEncloseDoors[] = {Enclose::kFile, Enclose::kFilePool, Enclose::kMemory};
const char *door_name(Enclose d) {
    return d == Enclose::kFile ? "a file" : d == Enclose::kFilePool ? "a pool on a file" : "a pool from memory";
}

int16_t enclose(VQSObject form, Enclose door, const Shape &shape, const TempFolder &folder) {
    const int16_t append = shape.reference ? -1 : 0;
    if (door == Enclose::kMemory) {
        VQSObject pool = make_pool(shape.enclosed);
        if (!pool) return -2;
        const int16_t st = ZFLEncloseInstanceFromPoolW(form, u"leave", pool, 0, nullptr, shape.reference, nullptr, append);
        DPClose(&pool);
        return st;
    }
    const std::u16string path = tb::platform::utf8_to_utf16(folder.write("enclosed.xml", shape.enclosed));
    if (door == Enclose::kFile)
        return ZFLEncloseInstanceW(form, u"leave", path.c_str(), 0, nullptr, shape.reference, nullptr, append);
    VQSObject pool = DPOpenFileW(path.c_str(), u"rb");
    if (!pool) return -2;
    const int16_t st = ZFLEncloseInstanceFromPoolW(form, u"leave", pool, 0, nullptr, shape.reference, nullptr, append);
    DPClose(&pool);
    return st;
}

// The doors of the form's writer, each with its read again: a file, gzipped, a string, a
// pool and a save. Each gives the form read back (destroyed by the caller), or null.
struct WriteDoor {
    const char *name;
    std::function<VQSObject(VQSObject form, const TempFolder &folder)> write_and_read;
};

VQSObject file_door(VQSObject form, const TempFolder &folder, uint32_t flags) {
    const std::string path = (folder.path / "written.xfdl").string();
    std::remove(path.c_str());
    if (ZFLWriteFormW(form, tb::platform::utf8_to_utf16(path).c_str(), nullptr, flags) != 0) return nullptr;
    return ZFLReadForm(path.c_str(), 0);
}

const std::vector<WriteDoor> &write_doors() {
    static const std::vector<WriteDoor> doors = {
        {"a file", [](VQSObject f, const TempFolder &d) { return file_door(f, d, 0); }},
        {"a gzipped file", [](VQSObject f, const TempFolder &d) { return file_door(f, d, WRITE_GZIP); }},
        {"a save", [](VQSObject f, const TempFolder &d) { return file_door(f, d, WRITE_FOR_SAVE); }},
        {"a string",
         [](VQSObject f, const TempFolder &) -> VQSObject {
             TBWChar *text = nullptr;
             if (ZFLWriteFormToStringW(f, &text, nullptr, 0) != 0) return nullptr;
             VQSObject back = ZFLReadFormFromStringW(text, 0);
             cp_freeW(text);
             return back;
         }},
        {"a pool",
         [](VQSObject f, const TempFolder &) -> VQSObject {
             void *buffer = nullptr;
             VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
             if (!pool) return nullptr;
             const int16_t st = ZFLWriteFormPool(f, pool, nullptr, 0);
             const std::string bytes = memory_pool_text(pool, buffer);
             DPClose(&pool);
             zt_free(buffer);
             if (st != 0) return nullptr;
             VQSObject in = make_pool(bytes);
             VQSObject back = in ? ZFLReadFormPool(in, 0) : nullptr;
             if (in) DPClose(&in);
             return back;
         }},
    };
    return doors;
}

// A form read with ZFLReadForm from a file, destroyed at the end of the scope.
struct FormFile {
    VQSObject root = nullptr;
    explicit FormFile(VQSObject r) : root(r) {}
    FormFile(const FormFile &) = delete;
    FormFile &operator=(const FormFile &) = delete;
    ~FormFile() {
        if (root) ZFLDestroy(root);
    }
};

// Compares what a form shows with the readings of the instance it should hold.
void expect_seen(const Seen &s, const Shape &shape, const Reading &want, const std::vector<Reading> &got,
                 size_t first) {
    EXPECT_EQ(s.name, shape.name);
    EXPECT_EQ(s.days, shape.days);
    EXPECT_EQ(s.notes, shape.notes);
    EXPECT_EQ(s.outline, want.outline);
    EXPECT_EQ(got[first].canonical, want.canonical) << "extracted to a file:\n" << s.fileExtract;
    EXPECT_EQ(got[first + 1].canonical, want.canonical) << "extracted to a pool:\n" << s.poolExtract;
    // What the SEND button leaves out (NOTES, through its binding) is not sent.
    EXPECT_EQ(got[first + 2].canonical, want.filtered) << "submitted:\n" << s.submitted;
}

std::vector<std::string> written_texts(const Seen &s) { return {s.fileExtract, s.poolExtract, s.submitted}; }

// A form whose instance holds a shape already: the read binds its values and changes
// nothing in it, not even white space.
TEST(BindModelInstanceShapes, AReadBindsEveryShapeAndChangesNoInstanceData) {
    TempFolder folder;
    std::vector<Seen> seenAll;
    std::vector<std::string> texts;
    for (const Shape &shape : shapes()) texts.push_back(shape.expected);
    for (const Shape &shape : shapes()) {
        SCOPED_TRACE(shape.what);
        const std::string path = folder.write("form.xfdl", leave_form(shape.expected));
        FormFile form(ZFLReadForm(path.c_str(), 0));
        ASSERT_NE(form.root, nullptr);
        seenAll.push_back(seen(form.root, folder, true));
        for (const std::string &t : written_texts(seenAll.back())) texts.push_back(t);
    }
    const std::vector<Reading> readings = python_readings(texts, true);
    const size_t n = shapes().size();
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(shapes()[i].what);
        expect_seen(seenAll[i], shapes()[i], readings[i], readings, n + 3 * i);
    }
}

// Every shape through every enclose door: in memory, the instance is the one enclosed.
TEST(BindModelInstanceShapes, EveryEncloseDoorBindsAndWritesTheInstanceAsEnclosed) {
    TempFolder folder;
    struct Run {
        const Shape *shape;
        Enclose door;
        Seen s;
    };
    std::vector<Run> runs;
    std::vector<std::string> texts;
    for (const Shape &shape : shapes()) texts.push_back(shape.expected);
    for (const Shape &shape : shapes()) {
        for (Enclose door : kEncloseDoors) {
            SCOPED_TRACE(std::string(shape.what) + ", through " + door_name(door));
            const std::string path = folder.write("form.xfdl", leave_form(shape.before));
            FormFile form(ZFLReadForm(path.c_str(), 0));
            ASSERT_NE(form.root, nullptr);
            ASSERT_EQ(enclose(form.root, door, shape, folder), 0);
            runs.push_back({&shape, door, seen(form.root, folder, false)});
            for (const std::string &t : written_texts(runs.back().s)) texts.push_back(t);
        }
    }
    const std::vector<Reading> readings = python_readings(texts, false);
    const size_t n = shapes().size();
    for (size_t r = 0; r < runs.size(); ++r) {
        const size_t shape = static_cast<size_t>(runs[r].shape - shapes().data());
        SCOPED_TRACE(std::string(runs[r].shape->what) + ", through " + door_name(runs[r].door));
        expect_seen(runs[r].s, *runs[r].shape, readings[shape], readings, n + 3 * r);
    }
}

// Every shape, enclosed, through every door of the form's writer and read again: the
// same values, outline and bytes.
TEST(BindModelInstanceShapes, EveryWriteDoorAndRereadKeepsTheInstanceAsEnclosed) {
    TempFolder folder;
    struct Run {
        const Shape *shape;
        const WriteDoor *door;
        Seen s;
    };
    std::vector<Run> runs;
    std::vector<std::string> texts;
    for (const Shape &shape : shapes()) texts.push_back(shape.expected);
    size_t turn = 0;
    for (const Shape &shape : shapes()) {
        for (const WriteDoor &door : write_doors()) {
            // The enclose doors take turns: each is met with every shape and every writer.
            const Enclose in = kEncloseDoors[turn++ % std::size(kEncloseDoors)];
            SCOPED_TRACE(std::string(shape.what) + ", through " + door_name(in) + ", written to " + door.name);
            const std::string path = folder.write("form.xfdl", leave_form(shape.before));
            FormFile form(ZFLReadForm(path.c_str(), 0));
            ASSERT_NE(form.root, nullptr);
            ASSERT_EQ(enclose(form.root, in, shape, folder), 0);
            FormFile back(door.write_and_read(form.root, folder));
            ASSERT_NE(back.root, nullptr) << last_error().text;
            runs.push_back({&shape, &door, seen(back.root, folder, false)});
            for (const std::string &t : written_texts(runs.back().s)) texts.push_back(t);
        }
    }
    const std::vector<Reading> readings = python_readings(texts, false);
    const size_t n = shapes().size();
    for (size_t r = 0; r < runs.size(); ++r) {
        const size_t shape = static_cast<size_t>(runs[r].shape - shapes().data());
        SCOPED_TRACE(std::string(runs[r].shape->what) + ", written to " + runs[r].door->name + " and read again");
        expect_seen(runs[r].s, *runs[r].shape, readings[shape], readings, n + 3 * r);
    }
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xdomtest::StartedSystem);
    return RUN_ALL_TESTS();
}
