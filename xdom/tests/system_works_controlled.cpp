// The run-time controlled options of a form, made by the work "CreateControlledOptions"
// from C: the page and item rings and the state options by item kind and version are
// re-derived by Python's xml.etree from the form before and after the work, which must
// have added exactly those options; a second run changes nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "EventListener.h"
#include "EventSystem.h"
#include "system_works.h"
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

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new StartedSystem);
    return RUN_ALL_TESTS();
}
