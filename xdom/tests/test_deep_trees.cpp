// Trees far deeper than a call stack allows: XFDL types, the clearing of marks and caches,
// text normalisation and the canonical writers walk them on a thread with a small stack;
// and the XFDL types of a subtree follow it when it moves, is renamed or loses its sid.
#include "small_stack.h"
#include "xdom_fixture.h"

#include <pthread.h>

#include <string>
#include <vector>

#include "c14n/xfdl6_writer.h"
#include "events/hub.h"
#include "events/mutation.h"
#include "forms/form_helpers.h"
#include "nodes/xerces_node.h"
#include "seams/seams.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/xfdl_namespace.h"
#include "works/filters.h"

namespace {

using namespace xdomtest;
using namespace tb::xdom;
namespace mutate = tb::xdom::mutate;

#define NS65 u"" TB_NAMESPACE_BASE_URI "/XFDL/6.5"

// Deeper than a 512 KB stack allows for any walk that recurses once per level.
constexpr int kDepth = 100000;
constexpr size_t kSmallStack = 512 * 1024;

using xdomtest::on_small_stack;

x::DOMElement *element(x::DOMDocument *doc, const char16_t *local, const char16_t *sid = nullptr) {
    x::DOMElement *e = doc->createElementNS(NS65, local);
    if (sid) e->setAttribute(u"sid", sid);
    return e;
}

// A chain of `depth` elements built from the bottom up (each step only adds a parent, so
// building costs the same at every depth), returned by its top; `deepest` gets its bottom.
x::DOMElement *chain(x::DOMDocument *doc, int depth, const char16_t *local, bool sids, x::DOMElement **deepest) {
    x::DOMElement *top = nullptr;
    for (int i = 0; i < depth; ++i) {
        std::u16string sid = u"S" + std::u16string(1, u'a' + i % 26);
        x::DOMElement *e = element(doc, local, sids ? sid.c_str() : nullptr);
        if (top) e->appendChild(top);
        else *deepest = e;
        top = e;
    }
    return top;
}

int32_t type_of(x::DOMNode *n) {
    int32_t t = -1;
    EXPECT_EQ(VQS_XercesElement_GetXFDLType(n, &t), 0);
    return t;
}

class DeepTrees : public svctest::ServiceTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
        need_xerces();
    }
    void TearDown() override {
        reset_services();
        ServiceTest::TearDown();
    }
};

// Array elements below an option, items nested in items, and elements without any sid
// around them, each a chain of 100,000: the deepest type is asked first, then every type
// in document order, each found from its parent's.
TEST_F(DeepTrees, XFDLTypesOfDeepChains) {
    DocumentPtr doc(parse("<XFDL xmlns='" TB_NAMESPACE_BASE_URI "/XFDL/6.5'><page sid='P1'><field sid='F'>"
                          "<value/></field></page><page sid='P2'/></XFDL>"));
    x::DOMElement *form = doc->getDocumentElement();
    x::DOMNode *page1 = form->getFirstChild(), *page2 = form->getLastChild();
    x::DOMNode *value = page1->getFirstChild()->getFirstChild();
    x::DOMElement *deepArray = nullptr, *deepItem = nullptr, *deepOther = nullptr;
    value->appendChild(chain(doc.get(), kDepth, u"ae", false, &deepArray));
    page2->appendChild(chain(doc.get(), kDepth, u"box", true, &deepItem));
    form->appendChild(chain(doc.get(), kDepth, u"other", false, &deepOther));
    struct Row {
        x::DOMNode *top, *deepest;
        int32_t type;      // of every element of the chain
        int32_t cacheBits; // the cached type the flags word shows (none for anchorless)
    };
    const Row rows[] = {{value->getFirstChild(), deepArray, 5, 5},
                        {page2->getFirstChild(), deepItem, 3, 3},
                        {form->getLastChild(), deepOther, 6, 0}};
    on_small_stack(kSmallStack, [&] {
        for (const Row &r : rows) {
            SCOPED_TRACE(r.type);
            EXPECT_EQ(type_of(r.deepest), r.type);
            int wrong = 0, cachedWrong = 0, count = 0;
            for (x::DOMNode *n = r.top; n; n = n->getFirstChild(), ++count) {
                if (type_of(n) != r.type) ++wrong;
                int32_t cached = -1;
                Xerces_GetCachedXFDLType(n, &cached);
                if (cached != r.cacheBits) ++cachedWrong;
            }
            EXPECT_EQ(count, kDepth);
            EXPECT_EQ(wrong, 0);
            EXPECT_EQ(cachedWrong, 0);
        }
        EXPECT_EQ(type_of(value), 4);
        // Clearing the type caches of the whole form computes every type again, from the top.
        ASSERT_EQ(Xerces_ClearXFDLTypeCache(form, false), 0);
        EXPECT_EQ(type_of(deepItem), 3);
        EXPECT_EQ(type_of(deepArray), 5);
        EXPECT_EQ(type_of(deepOther), 6);
        // Released on the small stack too.
        mutate::flatten_for_release(doc.get());
        doc.reset();
    });
}

// The types of a subtree follow it to each new place, through the module's mutation
// functions and with no document listener registered: below an element with a sid that
// is no item, below another page, below an item, out of the tree (kept as they were),
// and when a page is renamed or an item loses its sid.
TEST_F(DeepTrees, TypesOfAMovedSubtreeFollowItsPlace) {
    DocumentPtr doc(parse("<XFDL xmlns='" TB_NAMESPACE_BASE_URI "/XFDL/6.5'>"
                          "<page sid='P1'><field sid='F'><value>v</value><itemlocation><ae><x/></ae></itemlocation>"
                          "</field><label sid='L'/></page>"
                          "<stray sid='S'/><page sid='P2'/><loose><deeper/></loose></XFDL>"));
    x::DOMElement *form = doc->getDocumentElement();
    auto nth = [&](int i) {
        x::DOMNode *n = form->getFirstChild();
        while (i-- > 0) n = n->getNextSibling();
        return n;
    };
    x::DOMNode *page1 = nth(0), *stray = nth(1), *page2 = nth(2), *loose = nth(3);
    x::DOMNode *field = page1->getFirstChild(), *label = field->getNextSibling();
    x::DOMNode *value = field->getFirstChild(), *itemlocation = value->getNextSibling();
    x::DOMNode *ae = itemlocation->getFirstChild(), *x = ae->getFirstChild();
    auto types = [&](std::initializer_list<x::DOMNode *> nodes) {
        std::string s;
        for (x::DOMNode *n : nodes) s += std::to_string(type_of(n));
        return s;
    };
    // field, value, itemlocation, ae, x
    EXPECT_EQ(types({field, value, itemlocation, ae, x}), "34455");
    EXPECT_EQ(types({loose, loose->getFirstChild()}), "66");
    // Without any sid around them their types are not cached.
    int32_t cached = -1;
    Xerces_GetCachedXFDLType(loose->getFirstChild(), &cached);
    EXPECT_EQ(cached, 0);

    mutate::append_child(stray, field);
    EXPECT_EQ(types({field, value, itemlocation, ae, x}), "66666");
    mutate::append_child(page2, field);
    EXPECT_EQ(types({field, value, itemlocation, ae, x}), "34455");
    // An anchorless subtree below an item: an option and an array element.
    mutate::append_child(label, loose);
    EXPECT_EQ(types({loose, loose->getFirstChild()}), "45");
    // Out of the tree the types stay as they were.
    mutate::remove_child(page2, field);
    EXPECT_EQ(types({field, value, itemlocation, ae, x}), "34455");
    mutate::append_child(form, field);
    EXPECT_EQ(types({field, value, itemlocation, ae, x}), "66666");
    mutate::append_child(page1, field);
    EXPECT_EQ(types({field, value, itemlocation, ae, x}), "34455");
    // A renamed page is no page: nothing below it is an item any more.
    x::DOMNode *renamed = mutate::rename_node(page1, NS65, u"box");
    EXPECT_EQ(types({renamed, field, value, ae, x}), "66666");
    renamed = mutate::rename_node(renamed, NS65, u"page");
    EXPECT_EQ(types({renamed, field, value, ae, x}), "23455");
    // An item without its sid: its options hang below the page's sid, which is no item.
    mutate::remove_attribute(static_cast<x::DOMElement *>(field), u"sid");
    EXPECT_EQ(types({field, value, ae}), "666");
    mutate::set_attribute(static_cast<x::DOMElement *>(field), u"sid", u"F");
    EXPECT_EQ(types({field, value, ae}), "345");
}

// Clearing marks and caches, normalising text, writing canonical bytes and releasing the
// document over a chain of 100,000 elements, on a small stack.
TEST_F(DeepTrees, ClearingAndWritingADeepChain) {
    DocumentPtr doc(parse("<a xmlns='" TB_NAMESPACE_BASE_URI "/XFDL/6.5'/>"));
    x::DOMElement *deepest = nullptr;
    x::DOMElement *root = doc->getDocumentElement();
    root->appendChild(chain(doc.get(), kDepth - 1, u"a", false, &deepest));
    // Two text nodes at the bottom, for normalising to join.
    deepest->appendChild(doc->createTextNode(u"t"));
    deepest->appendChild(doc->createTextNode(u"u"));
    for (x::DOMNode *n = root; n; n = n->getFirstChild()) set_xfdl_flags(n, XFDL_NO_TRANSMIT_FLAG);
    on_small_stack(kSmallStack, [&] {
        works::MarkRequest request; // no mode: the run only clears
        request.version = 0x06050300u;
        ASSERT_EQ(works::mark_transmit(doc.get(), request), 0);
        int marked = 0;
        for (x::DOMNode *n = root; n; n = n->getFirstChild())
            if (get_xfdl_flags(n) & XFDL_NO_TRANSMIT_FLAG) ++marked;
        EXPECT_EQ(marked, 0);
        EXPECT_EQ(Xerces_ClearXFDLTypeCache(root, false), 0);
        Xerces_ClearControlledFlags(root, false);
        EXPECT_EQ(Xerces_ClearSignatureMask(root, false), 0);
        mutate::normalize(root);
        EXPECT_EQ(deepest->getChildNodes()->getLength(), 1u);

        // The canonical bytes: the nested tags around the joined text. The elements carry
        // the namespace declared on the first.
        std::string expected = "<a xmlns=\"" TB_NAMESPACE_BASE_URI "/XFDL/6.5\">";
        expected.reserve(kDepth * 8);
        for (int i = 1; i < kDepth; ++i) expected += "<a>";
        expected += "tu";
        for (int i = 0; i < kDepth; ++i) expected += "</a>";
        auto sink = [](void *context, const uint8_t *bytes, size_t length) {
            static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(bytes), length);
            return true;
        };
        std::string six;
        EXPECT_EQ(c14n::write_xfdl6_to(c14n::Xfdl6Variant::k62, root, c14n::kW3CC14N, 0, {}, sink, &six), 0);
        EXPECT_EQ(six.size(), expected.size());
        EXPECT_TRUE(six == expected);
        mutate::flatten_for_release(doc.get());
        doc.reset();
    });
}

} // namespace
