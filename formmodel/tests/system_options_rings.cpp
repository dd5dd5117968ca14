// Controlled options kept in step with the tree: the page and item rings after random
// insertions and removals of pages and items, recomputed from the written form by Python's
// xml.etree; the state options by version; read flag 0x8.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "options_fixture.h"

using namespace optionstest;

namespace {

// Recomputes every ring and state option of the written form from its structure alone and
// prints each difference (or "ok").
const char *kRingCheck = R"PY(
import sys, xml.etree.ElementTree as ET
def check_form(path):
  root = ET.parse(path).getroot()
  def ln(e): return e.tag.split('}')[-1]
  def opt(item, name):
      for c in item:
          if ln(c) == name: return c.text or ''
      return None
  errors = []
  def check(what, got, want):
      if got != want: errors.append('%s: %r, expected %r' % (what, got, want))
  members = lambda parent: [c for c in parent if c.get('sid') not in (None, 'global')]
  def global_of(parent):
      found = [c for c in parent if c.get('sid') == 'global']
      return found[-1] if found else None
  formglobal = global_of(global_of(root))
  pages = [p for p in members(root) if ln(p) == 'page']
  ref = lambda p: p.get('sid') + '.global'
  check('pagefirst', opt(formglobal, 'pagefirst'), ref(pages[0]) if pages else '')
  check('pagelast', opt(formglobal, 'pagelast'), ref(pages[-1]) if pages else '')
  for name in ('activated', 'focused', 'dirtyflag'):
      check('form ' + name, opt(formglobal, name), 'off')
  state = {'field': ('focused', 'mouseover'), 'check': ('focused', 'mouseover'),
           'button': ('focused', 'activated', 'mouseover'), 'action': ('activated',)}
  for i, page in enumerate(pages):
      sid, pg = page.get('sid'), global_of(page)
      check(sid + ' pagenext', opt(pg, 'pagenext'), ref(pages[(i + 1) % len(pages)]))
      check(sid + ' pageprevious', opt(pg, 'pageprevious'), ref(pages[i - 1]))
      for name in ('activated', 'focused', 'mouseover'):
          check(sid + ' ' + name, opt(pg, name), 'off')
      check(sid + ' focuseditem', opt(pg, 'focuseditem'), '')
      items = members(page)
      iref = lambda it: sid + '.' + it.get('sid')
      # The whole-form work names no first item of an item-less page; the upkeep empties it.
      if items or opt(pg, 'itemfirst') is not None:
          check(sid + ' itemfirst', opt(pg, 'itemfirst'), iref(items[0]) if items else '')
      check(sid + ' itemlast', opt(pg, 'itemlast'), iref(items[-1]) if items else '')
      for j, item in enumerate(items):
          what = sid + '.' + item.get('sid')
          check(what + ' itemnext', opt(item, 'itemnext'), iref(items[(j + 1) % len(items)]))
          check(what + ' itemprevious', opt(item, 'itemprevious'), iref(items[j - 1]))
          for name in state.get(ln(item), ()):
              check(what + ' ' + name, opt(item, name), 'off')
  return errors
errors = []
for n, path in enumerate(sys.argv[1:]):
    errors += ['form %d: %s' % (n, e) for e in check_form(path)]
print('\n'.join(errors) if errors else 'ok')
)PY";

const char *kKinds[] = {"field", "label", "button", "check", "action"};

} // namespace

class Rings : public FormTest {
  protected:
    std::string ns = ns_of("6.5");
    int counter = 0;

    VQSObject new_item(std::mt19937 &rng) {
        return element(kKinds[rng() % 5], "I" + std::to_string(++counter), ns);
    }
    // A page with its global item and up to three items, built before it is inserted.
    VQSObject new_page(std::mt19937 &rng) {
        VQSObject page = element("page", "P" + std::to_string(++counter), ns);
        Ref global(element("global", "global", ns)), added;
        Node_AppendChild(page, global, added.out());
        for (int i = rng() % 4; i > 0; --i) {
            Ref item(new_item(rng)), appended;
            Node_AppendChild(page, item, appended.out());
        }
        return page;
    }
    std::vector<VQSObject> children(VQSObject parent, bool withGlobal) {
        std::vector<VQSObject> out;
        Ref child;
        Node_GetFirstChildByType(parent, 1, child.out());
        while (child) {
            TBWChar *sid = nullptr;
            Element_GetXFDLAttributeW(child, u"sid", &sid);
            std::string s = take(sid);
            if (!s.empty() && (withGlobal || s != "global")) out.push_back(child);
            Ref next;
            Node_GetNextSiblingByType(child, 1, next.out());
            std::swap(child.o, next.o);
        }
        return out; // borrowed: the tree keeps the wrappers
    }
    // Inserts before `before`, or appends when there is none.
    static int32_t insert(VQSObject parent, VQSObject child, VQSObject before, VQSObject *out) {
        return before ? Node_InsertBefore(parent, child, before, out) : Node_AppendChild(parent, child, out);
    }
    void edit(std::mt19937 &rng) {
        std::vector<VQSObject> pages = children(root, false);
        const int op = rng() % 5;
        if (op == 0 || pages.empty()) {
            Ref page(new_page(rng)), inserted;
            VQSObject before = pages.empty() || rng() % 3 == 0 ? nullptr : pages[rng() % pages.size()];
            ASSERT_EQ(insert(root, page, before, inserted.out()), 0);
        } else if (op == 1 && pages.size() > 1) {
            Ref removed;
            ASSERT_EQ(Node_RemoveChild(root, pages[rng() % pages.size()], removed.out()), 0);
        } else if (op == 2 || op == 3) {
            // Any position, the one before the page global item included: refused there, as
            // the global item stands first.
            VQSObject page = pages[rng() % pages.size()];
            std::vector<VQSObject> all = children(page, true);
            VQSObject before = all.empty() || rng() % 4 == 0 ? nullptr : all[rng() % all.size()];
            Ref item(new_item(rng)), inserted;
            if (before && before == all.front()) {
                EXPECT_NE(insert(page, item, before, inserted.out()), 0);
                ZEClearError(0);
                return;
            }
            ASSERT_EQ(insert(page, item, before, inserted.out()), 0);
        } else {
            VQSObject page = pages[rng() % pages.size()];
            std::vector<VQSObject> items = children(page, false);
            if (items.empty()) return;
            Ref removed;
            ASSERT_EQ(Node_RemoveChild(page, items[rng() % items.size()], removed.out()), 0);
        }
    }
};

TEST_F(Rings, FollowRandomPageAndItemEdits) {
    ASSERT_NO_FATAL_FAILURE(load(form_text(
        "6.5", "<page sid=\"PAGE1\"><global sid=\"global\"/><field sid=\"A\"/><label sid=\"B\"/></page>"
               "<page sid=\"PAGE2\"><global sid=\"global\"/></page>")));
    // The whole-form pass first, then the form after every fifth edit.
    std::vector<std::string> forms{written()};
    for (unsigned seed : {1u, 7u, 2024u}) {
        std::mt19937 rng(seed);
        for (int step = 0; step < 40; ++step) {
            ASSERT_NO_FATAL_FAILURE(edit(rng));
            if (step % 5 == 4) forms.push_back(written());
        }
    }
    EXPECT_EQ(python_on_all(forms, kRingCheck), "ok");
}

TEST_F(Rings, RemovingTheLastPageAndItemEmptiesTheEnds) {
    ASSERT_NO_FATAL_FAILURE(
        load(form_text("6.5", "<page sid=\"ONLY\"><global sid=\"global\"/><field sid=\"F\"/></page>")));
    Ref page(by_sid(root, u"ONLY")), field(by_sid(page, u"F")), removed, removedPage;
    ASSERT_EQ(Node_RemoveChild(page, field, removed.out()), 0);
    Ref first(option(u"ONLY", u"global", u"itemfirst")), last(option(u"ONLY", u"global", u"itemlast"));
    EXPECT_EQ(value_of(first), "");
    EXPECT_EQ(value_of(last), "");
    ASSERT_EQ(Node_RemoveChild(root, page, removedPage.out()), 0);
    Ref pageFirst(option(u"global", u"global", u"pagefirst")), pageLast(option(u"global", u"global", u"pagelast"));
    EXPECT_EQ(value_of(pageFirst), "");
    EXPECT_EQ(value_of(pageLast), "");
}

// An item that arrives ahead of the page global item is the page's first item, not its
// global item: the page global item keeps its ring ends and the item joins the ring.
// A form before 6.0 takes an item before a page's global item (its read gives every page the
// global item it lacks), and the item joins the ring.
TEST_F(Rings, AnItemBeforeThePageGlobalItemJoinsTheRing) {
    ASSERT_NO_FATAL_FAILURE(
        load(form_text("5.2", "<page sid=\"P\"><global sid=\"global\"/><field sid=\"F\"/></page>")));
    Ref page(by_sid(root, u"P")), global(by_sid(page, u"global"));
    Ref early(element("field", "EARLY", ns_of("5.2"))), inserted;
    ASSERT_EQ(Node_InsertBefore(page, early, global, inserted.out()), 0);
    Ref itemFirst(option(u"P", u"global", u"itemfirst")), itemLast(option(u"P", u"global", u"itemlast"));
    EXPECT_EQ(value_of(itemFirst), "P.EARLY");
    EXPECT_EQ(value_of(itemLast), "P.F");
    Ref pageNext(option(u"P", u"EARLY", u"pagenext"));
    EXPECT_EQ(pageNext.o, nullptr) << "an item got page links";
}

// In a form of 6.0 and later a page's global item stands first: an item before it is refused
// and the rings stay as they were.
TEST_F(Rings, AnItemBeforeThePageGlobalItemIsRefusedFromSixOn) {
    ASSERT_NO_FATAL_FAILURE(
        load(form_text("6.5", "<page sid=\"P\"><global sid=\"global\"/><field sid=\"F\"/></page>")));
    Ref page(by_sid(root, u"P")), global(by_sid(page, u"global"));
    Ref early(element("field", "EARLY", ns)), inserted;
    EXPECT_NE(Node_InsertBefore(page, early, global, inserted.out()), 0);
    ZEClearError(0);
    Ref itemFirst(option(u"P", u"global", u"itemfirst")), itemLast(option(u"P", u"global", u"itemlast"));
    EXPECT_EQ(value_of(itemFirst), "P.F");
    EXPECT_EQ(value_of(itemLast), "P.F");
    ASSERT_EQ(python_on(written(), kRingCheck), "ok");
}

// State options by version: none below 4.0.0, "focuseditem" from 5.6.0 (6.0 here) on.
TEST_F(Rings, StateOptionsFollowTheFormVersion) {
    struct Case {
        const char *version;
        bool state, focusedItem;
    } cases[] = {{"3.3", false, false}, {"5.2", true, false}, {"6.0", true, true}, {"6.5", true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        TearDown();
        ASSERT_NO_FATAL_FAILURE(load(form_text(c.version, "<page sid=\"P\"><global sid=\"global\"/></page>")));
        Ref page(by_sid(root, u"P")), field(element("field", "F", ns_of(c.version))), inserted;
        ASSERT_EQ(Node_AppendChild(page, field, inserted.out()), 0);
        Ref focused(option(u"P", u"F", u"focused")), focusedItem(option(u"P", u"global", u"focuseditem"));
        Ref next(option(u"P", u"F", u"itemnext"));
        EXPECT_EQ(focused.o != nullptr, c.state);
        EXPECT_EQ(focusedItem.o != nullptr, c.focusedItem);
        EXPECT_EQ(value_of(next), "P.F") << "links do not depend on the version";
    }
}

TEST_F(Rings, ReadFlag8LeavesEveryOptionAlone) {
    ASSERT_NO_FATAL_FAILURE(
        load(form_text("6.5", "<page sid=\"P\"><global sid=\"global\"/><field sid=\"F\"/></page>"), 0x8));
    Ref page(by_sid(root, u"P")), field(element("field", "G", ns)), inserted, removed;
    ASSERT_EQ(Node_AppendChild(page, field, inserted.out()), 0);
    std::mt19937 rng(3);
    Ref newPage(new_page(rng)), added;
    ASSERT_EQ(Node_AppendChild(root, newPage, added.out()), 0);
    ASSERT_EQ(Node_RemoveChild(root, page, removed.out()), 0);
    const std::string xml = written();
    for (const char *name : {"pagefirst", "pagenext", "itemfirst", "itemnext", "focused"})
        EXPECT_EQ(xml.find(name), std::string::npos) << name;
}

// The whole-form pass on a read form of several pages, pinned to its known result: every
// option, value, position and piece of layout white space it writes, and the mutation
// events it raises, in order. The form mixes laid-out and unbroken markup, item kinds
// with and without state options, options the form already has, a prefixed item, a page
// without items, requirements and a non-item element.
namespace {

const char *kPinnedForm =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" xmlns:xfdl=\"http://www.tamberly.example/XFDL/6.5\">\n"
    "   <globalpage sid=\"global\">\n"
    "      <global sid=\"global\">\n"
    "         <version>6.5</version>\n"
    "         <requirements><requirement><message>m</message></requirement><detected>on</detected></requirements>\n"
    "      </global>\n"
    "   </globalpage>\n"
    "   <page sid=\"ONE\">\n"
    "      <global sid=\"global\">\n"
    "         <label>One</label>\n"
    "      </global>\n"
    "      <field sid=\"NAME\">\n"
    "         <value>x</value>\n"
    "         <itemnext>stale</itemnext>\n"
    "      </field>\n"
    "      <label sid=\"L\"/>\n"
    "      <!-- a comment between items -->\n"
    "      <button sid=\"B\"><value>go</value></button>\n"
    "      <xfdl:check sid=\"C\"><focused>on</focused></xfdl:check>\n"
    "      <custom>not an item</custom>\n"
    "   </page>\n"
    "<page sid=\"TWO\"><global sid=\"global\"/><action sid=\"A\"/><popup sid=\"P\"/><cell sid=\"CE\"/>"
    "<combobox sid=\"CB\"/><list sid=\"LI\"/><radio sid=\"R\"/><toolbar sid=\"T\"/></page>\n"
    "   <page sid=\"EMPTY\">\n"
    "      <global sid=\"global\"/>\n"
    "   </page>\n"
    "   <page sid=\"LAST\"><global sid=\"global\"><pagenext>stale</pagenext></global><field sid=\"ONLY\"/></page>\n"
    "</XFDL>\n";

std::vector<std::string> g_pinnedEvents;

// Records an event as "type target-name<parent-name".
int32_t record_mutation(VQSObject, VQSObject event) {
    TBWChar *type = nullptr;
    Event_GetTypeW(event, &type);
    std::string line = take(type);
    Ref target, parent;
    Event_GetTarget(event, target.out());
    if (target) {
        TBWChar *name = nullptr;
        Node_GetNodeNameW(target, &name);
        line += " " + take(name);
        Node_GetParentNode(target, parent.out());
    }
    if (parent) {
        TBWChar *name = nullptr;
        Node_GetNodeNameW(parent, &name);
        line += "<" + take(name);
    }
    g_pinnedEvents.push_back(line);
    return 0;
}

std::string pinned_file(const char *name) {
    return std::string(TB_SOURCE_DIR "/formmodel/tests/data/") + name;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST_F(Rings, AWholeFormPassWritesThePinnedOptionsLayoutAndEvents) {
    const std::string expectedForm = read_file(pinned_file("controlled_options_form.xml"));
    const std::string expectedEvents = read_file(pinned_file("controlled_options_events.txt"));
    // TB_WRITE_PINNED=1 writes the files anew from the running build.
    const bool writing = std::getenv("TB_WRITE_PINNED") != nullptr;
    if (!writing) {
        ASSERT_FALSE(expectedForm.empty());
        ASSERT_FALSE(expectedEvents.empty());
    }
    // Without a listener, and with one that hears the mutations (the pass then also
    // raises them through the listener's path); and on a document that no listener of the
    // model hears yet, as the form set-up runs the pass (the options then go in by the
    // parser's links), the same form.
    for (int run : {0, 1, 2}) {
        const bool listening = run == 1;
        SCOPED_TRACE(run == 0 ? "quiet" : run == 1 ? "listening" : "unheard");
        TearDown();
        ASSERT_NO_FATAL_FAILURE(load(kPinnedForm, 0x8, run != 2));
        g_pinnedEvents.clear();
        if (listening) {
            ASSERT_EQ(FormModel_RegisterListener(root, u"urn:any", nullptr, reinterpret_cast<VQSProc>(&record_mutation),
                                                 10100, 0, nullptr, nullptr),
                      0);
        }
        ASSERT_EQ(create_controlled_options(), 0);
        const std::string form = written();
        if (writing) {
            std::ofstream(pinned_file("controlled_options_form.xml"), std::ios::binary) << form;
            if (listening) {
                std::ofstream out(pinned_file("controlled_options_events.txt"), std::ios::binary);
                for (const std::string &e : g_pinnedEvents) out << e << "\n";
            }
        }
        EXPECT_EQ(form, expectedForm);
        if (listening) {
            std::string events;
            for (const std::string &e : g_pinnedEvents) events += e + "\n";
            EXPECT_EQ(events, expectedEvents);
        }
        EXPECT_EQ(python_on(form, kRingCheck), "ok");
    }
}

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new StartedSystem);
    return RUN_ALL_TESTS();
}
