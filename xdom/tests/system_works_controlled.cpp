// The run-time controlled options of a form, made by the work "CreateControlledOptions"
// from C: the page and item rings and the state options by item kind and version are
// re-derived by Python's xml.etree from the form before and after the work, which must
// have added exactly those options; a second run changes nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Canonicalizer.h"
#include "Element.h"
#include "EventListener.h"
#include "EventSystem.h"
#include "ObjectModelManager.h"
#include "system_works.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/xfdl_namespace.h"

using namespace workssys;

namespace {

// Compares each form after the work (odd arguments) with the form before it (even
// arguments): every option the work added, and its value, derived from the structure
// alone. Prints each difference, or "ok".
const char *kCheck = R"PY(
import sys, xml.etree.ElementTree as ET
VERSIONS = {'6.5': 0x06050300, '6.2': 0x06020300, '6.1': 0x06010300, '6.0': 0x06000300,
            '5.1': 0x05010300, '4.0': 0x04000300, '3.3': 0x03030300}
STATE = {'action': ['activated'], 'cell': ['activated'], 'tablet': ['mouseover'], 'toolbar': ['mouseover'],
         'check': ['focused', 'mouseover'], 'field': ['focused', 'mouseover'], 'list': ['focused', 'mouseover'],
         'radio': ['focused', 'mouseover'], 'button': ['focused', 'activated', 'mouseover'],
         'combobox': ['focused', 'activated', 'mouseover'], 'popup': ['focused', 'activated', 'mouseover'],
         'label': ['mouseover']}
ln = lambda e: e.tag.split('}')[-1]

def check(before_path, after_path):
    errors = []
    before, after = ET.parse(before_path).getroot(), ET.parse(after_path).getroot()
    ns = after.tag[1:].split('}')[0]
    version = VERSIONS[ns.rsplit('/', 1)[1]]
    state = version >= 0x04000300
    # Elements with a sid, by their path of sids; the same element before and after.
    def by_path(root):
        out = {}
        def walk(e, path):
            for c in e:
                if not isinstance(c.tag, str): continue
                p = path + (c.get('sid') or ln(c),)
                out[p] = c
                walk(c, p)
        walk(root, ())
        return out
    old, new = by_path(before), by_path(after)
    expected = {}  # path -> {option name: value}
    def expect(path, name, value): expected.setdefault(path, {})[name] = value
    pages = [p for p in after if ln(p) == 'page']
    gp = ('global', 'global')
    if state:
        for name in ('activated', 'focused', 'dirtyflag'): expect(gp, name, 'off')
        if version >= 0x06010300:
            expect(gp, 'printing', 'off')
            req = [c for c in new[gp] if ln(c) == 'requirements' and c.tag.startswith('{' + ns)]
            if req:
                expect(gp + ('requirements',), 'detected', 'off')
                for c in req[0]:
                    if ln(c) == 'requirement': expect(gp + ('requirements', 'requirement'), 'detected', 'off')
    if pages:
        expect(gp, 'pagefirst', pages[0].get('sid') + '.global')
        expect(gp, 'pagelast', pages[-1].get('sid') + '.global')
    for i, page in enumerate(pages):
        sid = page.get('sid')
        g = (sid, 'global')
        expect(g, 'pagenext', pages[(i + 1) % len(pages)].get('sid') + '.global')
        expect(g, 'pageprevious', pages[i - 1].get('sid') + '.global')
        if state:
            for name in ('activated', 'focused', 'mouseover'): expect(g, name, 'off')
            if version >= 0x05060300: expect(g, 'focuseditem', '')
        items = [c for c in page if c.get('sid') not in (None, 'global')]
        # An item-less page names no last item.
        expect(g, 'itemlast', sid + '.' + items[-1].get('sid') if items else '')
        if items: expect(g, 'itemfirst', sid + '.' + items[0].get('sid'))
        for j, item in enumerate(items):
            p = (sid, item.get('sid'))
            expect(p, 'itemnext', sid + '.' + items[(j + 1) % len(items)].get('sid'))
            expect(p, 'itemprevious', sid + '.' + items[j - 1].get('sid'))
            if state:
                for name in STATE.get(ln(item), []): expect(p, name, 'off')
    for path, e in new.items():
        names = [ln(c) for c in e if isinstance(c.tag, str)]
        had_names = [ln(c) for c in old[path] if isinstance(c.tag, str)] if path in old else []
        had = set(had_names)
        for n in set(names):
            if names.count(n) > max(had_names.count(n), 1): errors.append('%s: %s twice' % ('.'.join(path), n))
        added = {ln(c): c for c in e if isinstance(c.tag, str) and ln(c) not in had and c.get('sid') is None}
        want = expected.get(path, {})
        if set(added) != set(want):
            errors.append('%s: added %s, expected %s' % ('.'.join(path), sorted(added), sorted(want)))
        for n, v in want.items():
            c = [c for c in e if ln(c) == n]
            got = (c[0].text or '') if c else None
            if got != v: errors.append('%s %s: %r, expected %r' % ('.'.join(path), n, got, v))
            if c and not c[0].tag.startswith('{' + ns + '}'): errors.append('%s %s: namespace %s' % ('.'.join(path), n, c[0].tag))
    return errors

errors = []
args = sys.argv[1:]
for k in range(0, len(args), 2):
    errors += ['form %d: %s' % (k // 2, e) for e in check(args[k], args[k + 1])]
print('\n'.join(errors) if errors else 'ok')
)PY";

std::string ns(const char *version) { return std::string(TB_NAMESPACE_BASE_URI "/XFDL/") + version; }

std::string form(const char *version, const std::string &body, bool prefixed = false) {
    const std::string p = prefixed ? "x:" : "";
    const std::string decl = prefixed ? "xmlns:x=\"" + ns(version) + "\"" : "xmlns=\"" + ns(version) + "\"";
    std::string text = body;
    // "<" and "</" of the body's elements take the prefix.
    if (prefixed) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            out += text[i];
            if (text[i] == '<' && i + 1 < text.size() && text[i + 1] != '/' && text[i + 1] != '!') out += p;
            if (text[i] == '/' && i > 0 && text[i - 1] == '<') out += p;
        }
        text = out;
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + p + "XFDL " + decl + ">\n" + text + "\n</" + p +
           "XFDL>\n";
}

class ControlledOptions : public ::testing::Test {
  protected:
    void SetUp() override { NEED_DOM(); }
};

TEST_F(ControlledOptions, RingsAndStateOptionsMatchTheFormsStructure) {
    const std::string gp = "<globalpage sid=\"global\"><global sid=\"global\"><label>t</label></global></globalpage>";
    struct Case {
        const char *name;
        std::string text;
    } cases[] = {
        {"three pages, the second without items",
         form("6.5", gp + "<page sid=\"P1\"><global sid=\"global\"/><field sid=\"F\"/><button sid=\"B\"/>"
                          "<label sid=\"L\"/><box sid=\"X\"/></page>"
                          "<page sid=\"P2\"><global sid=\"global\"><label>empty</label></global></page>"
                          "<page sid=\"P3\">\n   <global sid=\"global\"/>\n   <check sid=\"C\"/>\n</page>")},
        {"one page with one item, prefixed", form("6.5", gp + "<page sid=\"ONLY\"><global sid=\"global\"/>"
                                                              "<popup sid=\"P\"><value>v</value></popup></page>",
                                                  true)},
        {"6.1 requirements and the kinds of items",
         form("6.1", "<globalpage sid=\"global\"><global sid=\"global\"><requirements>"
                     "<requirement><x>1</x></requirement><requirement/></requirements></global></globalpage>"
                     "<page sid=\"A\"><global sid=\"global\"/><action sid=\"a\"/><cell sid=\"c\"/>"
                     "<tablet sid=\"t\"/><toolbar sid=\"tb\"/><list sid=\"l\"/><radio sid=\"r\"/>"
                     "<combobox sid=\"cb\"/></page><page sid=\"B\"><global sid=\"global\"/><data sid=\"d\"/></page>")},
        {"6.0: no printing", form("6.0", gp + "<page sid=\"P\"><global sid=\"global\"/><field sid=\"f\"/></page>")},
        {"older than 4.0: rings only",
         form("3.3", gp + "<page sid=\"P\"><global sid=\"global\"/><field sid=\"f\"/><button sid=\"b\"/></page>"
                          "<page sid=\"Q\"><global sid=\"global\"/></page>")},
        {"no pages", form("6.5", gp)},
    };
    std::vector<std::string> forms;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Form f(c.text);
        ASSERT_EQ(f.parsed.status, 0);
        Args none;
        Ran r = run(f.document(), u"CreateControlledOptions", none);
        ASSERT_EQ(r.status, 0);
        const std::string once = written(f.document());
        // A second run, with the listeners switched off, sets the same values again.
        Args quiet;
        quiet.boolean(false);
        ASSERT_EQ(run(f.document(), u"CreateControlledOptions", quiet).status, 0);
        EXPECT_EQ(written(f.document()), once);
        forms.push_back(c.text);
        forms.push_back(once);
    }
    EXPECT_EQ(python_on(kCheck, forms), "ok");
}

// New options take the layout of the item they go into, before its closing white space.
TEST_F(ControlledOptions, NewOptionsAreIndentedBeforeTheItemsEnd) {
    Form f(form("6.5", "   <globalpage sid=\"global\">\n      <global sid=\"global\"/>\n   </globalpage>\n"
                       "   <page sid=\"P\">\n      <global sid=\"global\"/>\n      <field sid=\"F\">\n"
                       "         <value>v</value>\n      </field>\n   </page>"));
    Args none;
    ASSERT_EQ(run(f.document(), u"CreateControlledOptions", none).status, 0);
    const std::string text = written(f.document());
    const std::string field = text.substr(text.find("<field"), text.find("</field>") + 8 - text.find("<field"));
    EXPECT_EQ(field, "<field sid=\"F\">\n         <value>v</value>\n         <focused>off</focused>\n"
                     "         <mouseover>off</mouseover>\n         <itemnext>P.F</itemnext>\n"
                     "         <itemprevious>P.F</itemprevious>\n      </field>");
}

int32_t hear_nothing(VQSObject, VQSObject) { return 0; }

// The names Xerces-C gives each element of the document, in document order: prefix,
// local name, namespace, qualified name.
std::string element_names(VQSObject node) {
    std::string out;
    Ref child;
    EXPECT_EQ(Node_GetFirstChild(node, child.out()), 0);
    while (child.o) {
        uint16_t type = 0;
        Node_GetNodeType(child, &type);
        if (type == 1) {
            TBWChar *prefix = nullptr, *local = nullptr, *uri = nullptr, *name = nullptr;
            Node_GetPrefixW(child, &prefix);
            Node_GetLocalNameW(child, &local);
            Node_GetNamespaceURIW(child, &uri);
            Node_GetNodeNameW(child, &name);
            out += take(prefix) + "|" + take(local) + "|" + take(uri) + "|" + take(name) + "\n" + element_names(child);
        }
        VQSObject next = nullptr;
        EXPECT_EQ(Node_GetNextSibling(child, &next), 0);
        VQSObject_ReleaseRef(child.o);
        child.o = next;
    }
    return out;
}

// While nothing hears insertions, the work puts its options in by the parser's links,
// with elements that take the names of the first one of each name; with a listener of
// insertions registered it makes every option through the checked insertion. Both make
// the same tree: the same bytes and the same names, prefixed or not, laid out or compact,
// and a second run over either changes nothing.
TEST_F(ControlledOptions, OptionsMadeUnheardAreThoseOfTheCheckedInsertion) {
    const std::string compact = "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>"
                                "<page sid=\"P\"><global sid=\"global\"/><field sid=\"F\"><value>v</value></field>"
                                "<button sid=\"B\"/><label sid=\"L\"><value/></label></page>"
                                "<page sid=\"Q\"><global sid=\"global\"/><check sid=\"C\"/></page>";
    const std::string laidOut = "   <globalpage sid=\"global\">\n      <global sid=\"global\"/>\n   </globalpage>\n"
                                "   <page sid=\"P\">\n      <global sid=\"global\"/>\n      <field sid=\"F\">\n"
                                "         <value>v</value>\n      </field>\n      <popup sid=\"U\"></popup>\n   </page>";
    // A page that binds a prefix of its own to the form's namespace (and another namespace
    // as its default one), with more items than the work keeps the targets of, and targets
    // at two depths (a requirement below the global item): each target's prefix and depth
    // are its own, however many targets came between.
    std::string rebound = "<globalpage sid=\"global\"><global sid=\"global\"><requirements><requirement/>"
                          "</requirements></global></globalpage><page sid=\"P\"><global sid=\"global\"/>";
    for (int i = 0; i < 6; ++i) rebound += "<field sid=\"F" + std::to_string(i) + "\"><value/></field>";
    rebound += "</page><y:page xmlns:y=\"" + ns("6.5") + "\" xmlns=\"urn:other\" sid=\"Q\"><y:global sid=\"global\"/>";
    for (int i = 0; i < 6; ++i) rebound += "<y:check sid=\"C" + std::to_string(i) + "\"><y:value/></y:check>";
    rebound += "</y:page>";
    const std::string forms[] = {form("6.5", compact),       form("6.5", compact, true), form("6.5", laidOut),
                                 form("6.5", laidOut, true), form("6.1", compact),       form("5.1", laidOut, true),
                                 form("6.5", rebound)};
    for (const std::string &text : forms) {
        SCOPED_TRACE(text);
        Form unheard(text), heard(text);
        ASSERT_EQ(unheard.parsed.status, 0);
        ASSERT_EQ(heard.parsed.status, 0);
        Ref es, listener(VQSObject_AllocateObjectW(u"com.Tamberly.dom.events.EventListener", 0x01000300u, -1, 0));
        ASSERT_NE(listener.o, nullptr);
        ASSERT_EQ(EventListener_SetObjectProcW(listener, reinterpret_cast<VQSProc>(&hear_nothing), 118111), 0);
        ASSERT_EQ(Document_GetEventSystem(heard.document(), es.out()), 0);
        ASSERT_EQ(EventSystem_AddEventListenerNSW(es, heard.document(), nullptr, u"DOMNodeInserted", listener, 0, 0),
                  0);
        Args none;
        ASSERT_EQ(run(unheard.document(), u"CreateControlledOptions", none).status, 0);
        ASSERT_EQ(run(heard.document(), u"CreateControlledOptions", none).status, 0);
        const std::string written1 = written(unheard.document());
        EXPECT_EQ(written1, written(heard.document()));
        EXPECT_NE(written1.find("itemnext"), std::string::npos);
        EXPECT_EQ(element_names(unheard.document()), element_names(heard.document()));
        ASSERT_EQ(run(unheard.document(), u"CreateControlledOptions", none).status, 0);
        EXPECT_EQ(written(unheard.document()), written1);
    }
}

// Where white space is data (an item under xml:space="preserve", an item that holds text),
// the options go in with their indentation as in every other item, by either path, but for
// an item whose text stands just before its last option: there they go in alone.
TEST_F(ControlledOptions, WhereWhiteSpaceIsDataTheOptionsAreIndentedButBeforeALastOptionAfterText) {
    const std::string text = form("6.5", "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>"
                                         "<page sid=\"P\" xml:space=\"preserve\"><global sid=\"global\"/>"
                                         "<field sid=\"F\"><value>v</value> </field></page>"
                                         "<page sid=\"Q\"><global sid=\"global\"/>"
                                         "<field sid=\"G\">note<value>v</value></field></page>");
    std::string written1;
    for (bool heard : {false, true}) {
        SCOPED_TRACE(heard ? "heard" : "unheard");
        Form f(text);
        ASSERT_EQ(f.parsed.status, 0);
        Ref es, listener(VQSObject_AllocateObjectW(u"com.Tamberly.dom.events.EventListener", 0x01000300u, -1, 0));
        if (heard) {
            ASSERT_EQ(EventListener_SetObjectProcW(listener, reinterpret_cast<VQSProc>(&hear_nothing), 118111), 0);
            ASSERT_EQ(Document_GetEventSystem(f.document(), es.out()), 0);
            ASSERT_EQ(EventSystem_AddEventListenerNSW(es, f.document(), nullptr, u"DOMNodeInserted", listener, 0, 0), 0);
        }
        Args none;
        ASSERT_EQ(run(f.document(), u"CreateControlledOptions", none).status, 0);
        const std::string out = written(f.document());
        for (const char *sid : {"\"F\"", "\"G\""}) {
            const size_t at = out.find(std::string("<field sid=") + sid);
            ASSERT_NE(at, std::string::npos) << out;
            const std::string field = out.substr(at, out.find("</field>", at) - at);
            EXPECT_NE(field.find("<focused>"), std::string::npos) << field;
            if (std::string(sid) == "\"F\"") EXPECT_NE(field.find("\n         <focused>"), std::string::npos) << field;
            else EXPECT_EQ(field.find('\n'), std::string::npos) << field;
        }
        // The space of the preserved item is kept, after the options that went before it.
        EXPECT_NE(out.find("</itemprevious> </field>"), std::string::npos) << out;
        if (!heard) written1 = out;
        else EXPECT_EQ(out, written1);
    }
}

// The XFDL types the work's walk caches, by the form's structure: the form, its pages, the
// items with a sid below a page, their options and the elements deeper in an option (the
// type bits of the flags word, one each from its top bit: form, page, item, option,
// array). A form large enough that the document's node table grows many times over, read
// twice in one process (the second document after the first has ended, so the table's
// slots serve it anew): every element of both reads has its type, the same in both.
TEST_F(ControlledOptions, EveryElementHasTheTypeOfItsPlace) {
    std::string body = "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>";
    for (int p = 0; p < 30; ++p) {
        body += "<page sid=\"P" + std::to_string(p) + "\"><global sid=\"global\"/>";
        for (int i = 0; i < 40; ++i)
            body += "<field sid=\"F" + std::to_string(i) + "\"><value>v</value><format><datatype>string</datatype>"
                    "<constraints><length><min>1</min></length></constraints></format></field>";
        body += "</page>";
    }
    const std::string text = form("6.5", body);
    constexpr uint32_t kTypeBits = 0xFC000000u;
    constexpr uint32_t kForm = 0x80000000u, kPage = 0x40000000u, kItem = 0x20000000u, kOption = 0x10000000u,
                       kArray = 0x08000000u;
    std::vector<std::vector<uint32_t>> reads;
    for (int read = 0; read < 2; ++read) {
        SCOPED_TRACE(read);
        Form f(text);
        ASSERT_EQ(f.parsed.status, 0);
        Args none;
        ASSERT_EQ(run(f.document(), u"CreateControlledOptions", none).status, 0);
        // Every element in document order with the type its depth gives it (below a page,
        // depth 2 is an item, 3 an option, deeper an array element).
        std::vector<uint32_t> types;
        size_t wrong = 0;
        std::function<void(VQSObject, int)> walk = [&](VQSObject node, int depth) {
            Ref child;
            ASSERT_EQ(Node_GetFirstChild(node, child.out()), 0);
            while (child.o) {
                uint16_t type = 0;
                Node_GetNodeType(child, &type);
                if (type == 1) {
                    uint32_t flags = 0;
                    ASSERT_EQ(Node_GetXFDLFlags(child, &flags), 0);
                    const uint32_t expected = depth == 0   ? kForm
                                              : depth == 1 ? kPage
                                              : depth == 2 ? kItem
                                              : depth == 3 ? kOption
                                                           : kArray;
                    types.push_back(flags & kTypeBits);
                    if ((flags & kTypeBits) != expected) ++wrong;
                    walk(child, depth + 1);
                }
                VQSObject next = nullptr;
                ASSERT_EQ(Node_GetNextSibling(child, &next), 0);
                VQSObject_ReleaseRef(child.o);
                child.o = next;
            }
        };
        walk(f.document(), 0);
        EXPECT_EQ(wrong, 0u);
        EXPECT_GT(types.size(), 30u * 40u * 6u);
        reads.push_back(std::move(types));
    }
    EXPECT_EQ(reads[0], reads[1]);
}

// ---- the work and the transmit marks ----

// The document element, as its own reference.
VQSObject root_of(VQSObject document) {
    VQSObject root = nullptr;
    EXPECT_EQ(Document_GetDocumentElement(document, &root), 0);
    return root;
}

// The document element written in the canonical form of the XFDL 6.5 method URI, as the
// system elects its canonicalizer, with the writer's `flags`; its status (-2: no
// canonicalizer), and the bytes written where `bytes` is given.
int16_t write_canonical(VQSObject document, uint32_t flags, std::string *bytes = nullptr) {
    const char16_t *method = u"" TB_NAMESPACE_BASE_URI "/XFDL/C14N/application/vnd.xfdl/6.5";
    Ref manager, canonicalizer, root(root_of(document));
    EXPECT_EQ(ObjectModelManager_GetSingleton(manager.out()), 0);
    EXPECT_EQ(ObjectModelManager_LookupCanonicalizerW(manager, method, canonicalizer.out()), 0);
    if (!canonicalizer.o) return -2;
    void *buffer = nullptr;
    VQSObject pool = DPOpenMemW(&buffer, 0, u"wb");
    const int16_t st = Canonicalizer_WriteDOMW(canonicalizer, root, pool, method, nullptr, flags, nullptr);
    const int32_t length = DPTell(pool);
    DPClose(&pool);
    if (bytes) *bytes = buffer && length > 0 ? std::string(static_cast<char *>(buffer), length) : "";
    zt_free(buffer);
    return st;
}

// The bytes of the document element in the canonical form of the XFDL 6.5 method URI.
std::string canonical(VQSObject document) {
    std::string bytes;
    const int16_t st = write_canonical(document, 0, &bytes);
    return st == -2 ? "(none)" : st == 0 ? bytes : "(failed)";
}

// Every node in document order (an element's attributes after it, before its children)
// with its flags word, but the answers a marking caches (the XFDL type bits, 0x4 and 0x8).
void marks_below(VQSObject node, std::vector<std::pair<std::string, uint32_t>> &out) {
    TBWChar *name = nullptr;
    Node_GetNodeNameW(node, &name);
    uint32_t flags = 0;
    Node_GetXFDLFlags(node, &flags);
    out.emplace_back(take(name), flags & ~(0xFC000000u | 0xCu));
    each_attribute(node, [&](VQSObject attribute) {
        if (attribute) marks_below(attribute, out);
    });
    each_child(node, [&](VQSObject child) {
        marks_below(child, out);
    });
}
std::vector<std::pair<std::string, uint32_t>> marks_of(VQSObject document) {
    std::vector<std::pair<std::string, uint32_t>> out;
    marks_below(document, out);
    return out;
}

// The element's flags word with `bits` added.
void add_flags(VQSObject node, uint32_t bits) {
    uint32_t flags = 0;
    ASSERT_EQ(Node_GetXFDLFlags(node, &flags), 0);
    ASSERT_EQ(Node_SetXFDLFlags(node, flags | bits), 0);
}

// A marking run of the work "MarkTransmitFlags" without a trigger: flags 0 and no format
// only clear the marks, as a plain write does first.
int32_t mark(VQSObject document, uint32_t flags, const char16_t *format = nullptr) {
    Args args;
    args.node(nullptr).ulong(flags).string(format).ulong(0x06050300u);
    return run(document, u"MarkTransmitFlags", args).status;
}

// Gives the document a container's mark on its root, which every clearing takes out
// again: from then on nothing the read recorded of the marks applies, and the next
// clearing reads every node.
void forget_read_record(VQSObject document) {
    Ref root(root_of(document));
    add_flags(root, 0x2000);
}

const char *const kRunTimeOptions[] = {"pagefirst", "pagelast", "pagenext",     "pageprevious", "itemfirst",
                                       "itemlast",  "itemnext", "itemprevious", "focused",      "mouseover",
                                       "activated", "dirtyflag", "printing",    "focuseditem"};

const std::string kLaidOut =
    "   <globalpage sid=\"global\">\n      <global sid=\"global\">\n         <formid>leave</formid>\n"
    "      </global>\n   </globalpage>\n"
    "   <page sid=\"P1\">\n      <global sid=\"global\">\n         <label>first</label>\n      </global>\n"
    "      <field sid=\"NAME\">\n         <value>Ada</value>\n      </field>\n"
    "      <button sid=\"GO\">\n         <value>Go</value>\n      </button>\n   </page>\n"
    "   <page sid=\"P2\">\n      <global sid=\"global\">\n         <label>empty</label>\n      </global>\n"
    "   </page>";

// The work writes no marks: a canonical write after it holds every option it made (a page
// without items its empty "itemlast"), the same bytes as the same work on the same form
// whose read record no longer applies; no node is marked until a clearing, after which
// both documents carry the same marks and the canonical write leaves the options out.
TEST_F(ControlledOptions, ACanonicalWriteAfterTheWorkHoldsEveryOptionItMade) {
    Form recorded(form("6.5", kLaidOut)), unrecorded(form("6.5", kLaidOut));
    ASSERT_EQ(recorded.parsed.status, 0);
    ASSERT_EQ(unrecorded.parsed.status, 0);
    forget_read_record(unrecorded.document());
    Args none;
    ASSERT_EQ(run(recorded.document(), u"CreateControlledOptions", none).status, 0);
    ASSERT_EQ(run(unrecorded.document(), u"CreateControlledOptions", none).status, 0);
    const std::string bytes = canonical(recorded.document());
    EXPECT_EQ(bytes, canonical(unrecorded.document()));
    for (const char *name : kRunTimeOptions) EXPECT_NE(bytes.find(std::string("<") + name + ">"), std::string::npos) << name;
    EXPECT_NE(bytes.find("<itemlast></itemlast>"), std::string::npos) << bytes;
    for (const auto &[name, flags] : marks_of(recorded.document())) EXPECT_EQ(flags & 0x3u, 0u) << name;
    // A clearing, as a plain write makes one first.
    ASSERT_EQ(mark(recorded.document(), 0), 0);
    ASSERT_EQ(mark(unrecorded.document(), 0), 0);
    EXPECT_EQ(marks_of(recorded.document()), marks_of(unrecorded.document()));
    const std::string cleared = canonical(recorded.document());
    EXPECT_EQ(cleared, canonical(unrecorded.document()));
    EXPECT_EQ(cleared.find("<pagefirst>"), std::string::npos) << cleared;
    EXPECT_EQ(cleared.find("<mouseover>"), std::string::npos) << cleared;
}

// The marks that the read records for its first clearing stand only while nothing but the
// read's own steps marked the document: a program's mark, a submission's marking or a
// clearing before the work, and a new option by reference before it (the read's "version"
// option, which makes the first element of a global item that holds only white space).
// After the work and a clearing the document carries the marks of a clearing of every
// node, those of the same steps on the same form whose read record no longer applies.
TEST_F(ControlledOptions, TheMarksAfterTheWorkAreThoseOfAClearingOfEveryNode) {
    const std::string bare = "   <globalpage sid=\"global\">\n      <global sid=\"global\">\n      </global>\n"
                             "   </globalpage>\n"
                             "   <page sid=\"P1\">\n      <global sid=\"global\">\n      </global>\n"
                             "      <field sid=\"NAME\">\n         <value>Ada</value>\n      </field>\n   </page>";
    using Step = std::function<void(VQSObject document)>;
    const Step markItem = [](VQSObject document) {
        Ref root(root_of(document)), field(element_at(root, {1, 1}));
        ASSERT_NE(field.o, nullptr);
        add_flags(field, 0x1);
    };
    const Step submission = [](VQSObject document) {
        ASSERT_EQ(mark(document, 0x2, u"application/x-www-form-urlencoded"), 0);
    };
    const Step clearing = [](VQSObject document) { ASSERT_EQ(mark(document, 0), 0); };
    const Step version = [](VQSObject document) {
        Ref root(root_of(document)), global(element_at(root, {0, 0}));
        ASSERT_NE(global.o, nullptr);
        ASSERT_EQ(Element_SetXFDLByReferenceW(global, u"XFDL", u"version", 1, u"6.5.0", global), 0);
    };
    struct Case {
        const char *name;
        const std::string &body;
        std::vector<Step> before;
    } cases[] = {
        {"nothing before", kLaidOut, {}},
        {"a program's mark", kLaidOut, {markItem}},
        {"a submission's marking", kLaidOut, {submission}},
        {"a clearing", kLaidOut, {clearing}},
        {"a version option by reference", bare, {version}},
        {"a version option by reference, then a clearing", bare, {version, clearing}},
        {"a version option by reference, then a program's mark", bare, {version, markItem}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Form recorded(form("6.5", c.body)), unrecorded(form("6.5", c.body));
        ASSERT_EQ(recorded.parsed.status, 0);
        ASSERT_EQ(unrecorded.parsed.status, 0);
        forget_read_record(unrecorded.document());
        for (Form *f : {&recorded, &unrecorded}) {
            for (const Step &step : c.before) step(f->document());
            Args none;
            ASSERT_EQ(run(f->document(), u"CreateControlledOptions", none).status, 0);
            ASSERT_EQ(mark(f->document(), 0), 0);
        }
        EXPECT_EQ(marks_of(recorded.document()), marks_of(unrecorded.document()));
        EXPECT_EQ(canonical(recorded.document()), canonical(unrecorded.document()));
        EXPECT_EQ(written(recorded.document()), written(unrecorded.document()));
    }
}

// ---- the names judged by the read, carried over the read's own later options ----

// The item a listener gives a second option of one name, the first time it hears anything
// (the case that adds the listener holds the reference).
VQSObject g_doubled = nullptr;
bool g_doubledOnce = false;
int32_t give_a_second_value(VQSObject, VQSObject) {
    if (g_doubledOnce || !g_doubled) return 0;
    g_doubledOnce = true;
    Ref value(element_at(g_doubled, {0})), copy, appended;
    if (value.o && Node_CloneNode(value, -1, copy.out()) == 0) Node_AppendChild(g_doubled, copy, appended.out());
    return 0;
}

// The whole form written in the XFDL 6.5 layout with the writer's check of names, as a
// program's save asks it; its status.
int16_t checked_write(VQSObject document) {
    constexpr uint32_t kCheckNames = 0x01000000;
    return write_canonical(document, kCheckNames);
}

// A read that found the names sound records it, and the read's later options (the
// controlled options, an option made by reference) keep the record where they take no
// name their item holds and nothing else changes a name meanwhile: a write then judges no
// name again. Whatever else comes in while they are made (a listener's option of a name its
// item holds) leaves the names to be judged, and the writer refuses the form, naming the
// option; an option by reference of a name the form's version refuses is refused where it
// would enter, or by the writer. Without either the same form is written.
TEST_F(ControlledOptions, TheNamesJudgedByTheReadStandOnlyWhileNoNameChanged) {
    const std::string body = "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>"
                             "<page sid=\"P\"><global sid=\"global\"/><field sid=\"F\"><value>v</value></field>"
                             "</page>";
    // Each step: what it does to the document once its names are judged, and its status;
    // `held` keeps what the step leaves for a listener to act on while the case runs.
    using Step = std::function<int32_t(VQSObject document, Ref &held)>;
    const Step listen = [](VQSObject document, Ref &held) -> int32_t {
        Ref root(root_of(document)), es;
        *held.out() = element_at(root, {1, 1});
        g_doubled = held;
        g_doubledOnce = false;
        Ref listener(VQSObject_AllocateObjectW(u"com.Tamberly.dom.events.EventListener", 0x01000300u, -1, 0));
        if (!listener.o || EventListener_SetObjectProcW(listener, reinterpret_cast<VQSProc>(&give_a_second_value),
                                                        118111) != 0 ||
            Document_GetEventSystem(document, es.out()) != 0)
            return -2;
        return EventSystem_AddEventListenerNSW(es, document, nullptr, u"DOMNodeInserted", listener, 0, 0) == 0 ? 0 : -2;
    };
    const Step work = [](VQSObject document, Ref &) {
        Args none;
        return run(document, u"CreateControlledOptions", none).status;
    };
    // The option `name` made by reference in the item at (page, item) of element children.
    const auto byReference = [](int page, int at, const char16_t *name) -> Step {
        return [page, at, name](VQSObject document, Ref &) -> int32_t {
            Ref root(root_of(document)), item(element_at(root, {page, at}));
            if (!item.o) return -2;
            return Element_SetXFDLByReferenceW(item, u"XFDL", name, 1, u"x", item);
        };
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
        const char16_t *refusal; // what the writer's refusal holds; null: the form is written
        bool mayBeRefusedBefore; // the last step may be refused, the tree left as it was
        const char *version = "6.5";
    } cases[] = {
        {"the controlled options alone", {work}, nullptr, false},
        {"the version option by reference alone", {byReference(0, 0, u"version")}, nullptr, false},
        {"a listener's second value while the controlled options are made", {listen, work},
         u"another option of that name", false},
        {"a listener's second value while an option is made by reference",
         {listen, byReference(0, 0, u"version")}, u"another option of that name", false},
        {"an option by reference of a name the version refuses", {byReference(1, 1, u"a-b")}, u"a-b", true},
        {"an option by reference of a name an older version refuses", {byReference(1, 1, u"caf\u00e9")},
         u"caf\u00e9", true, "5.1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Form f(form(c.version, body));
        ASSERT_EQ(f.parsed.status, 0);
        Args version;
        version.ulong(std::string(c.version) == "6.5" ? 0x06050300u : 0x05010300u);
        ASSERT_EQ(run(f.document(), u"DuplicateSIDs", version).status, 0);
        // The listener's item, held by the case; the listener is pointed away from it
        // however the case ends.
        Ref doubled;
        struct Unpoint {
            ~Unpoint() { g_doubled = nullptr; }
        } unpoint;
        // Whether a record of the thread names the option the case's refusal is about.
        const auto expectNamed = [&c] {
            bool named = false;
            std::string texts;
            for (const ErrorRec &r : thread_errors()) {
                named = named || r.text.find(c.refusal) != std::u16string::npos;
                texts += utf8(r.text.c_str()) + "\n";
            }
            EXPECT_TRUE(named) << "no record names the fault:\n" << texts;
        };
        std::string before;
        int32_t last = 0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            if (i + 1 == c.steps.size()) before = written(f.document());
            last = c.steps[i](f.document(), doubled);
            if (i + 1 < c.steps.size()) ASSERT_EQ(last, 0);
        }
        g_doubled = nullptr;
        if (last != 0) {
            EXPECT_TRUE(c.mayBeRefusedBefore) << "refused: " << last;
            EXPECT_EQ(written(f.document()), before) << "a refused step changed the tree";
            if (c.refusal) expectNamed();
            clear_errors();
            EXPECT_EQ(checked_write(f.document()), 0);
            continue;
        }
        clear_errors();
        const int16_t st = checked_write(f.document());
        if (!c.refusal) {
            EXPECT_EQ(st, 0);
            continue;
        }
        EXPECT_NE(st, 0) << written(f.document());
        expectNamed();
        clear_errors();
    }
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new StartedSystem);
    return RUN_ALL_TESTS();
}
