// Releasing a whole document through the module tells the user-data handlers of its nodes
// exactly what Xerces-C's own release tells them: the same calls, in the same order, the
// same number of times, with handlers that change user data while the document ends, nodes
// with many keys, and nodes removed, cloned and imported before the end; a document without user data,
// and a tree deeper than any stack would hold, are released as well.
#include "xdom_fixture.h"

#include <functional>
#include <string>
#include <vector>

#include "support/document_release.h"

namespace {

using namespace xdomtest;

// What one handler call said: the operation, the key and the node's name given at set-up.
struct Heard {
    int operation;
    std::u16string key;
    std::u16string node;
    bool operator==(const Heard &) const = default;
};

class Recording : public x::DOMUserDataHandler {
  public:
    std::vector<Heard> heard;
    // Run once, at the first call for the node of that name (the node's memory is still
    // there: the document ends after every handler ran).
    std::function<void()> onFirst;
    std::u16string onFirstName;

    void handle(DOMOperationType operation, const XMLCh *key, void *data, const x::DOMNode *,
                x::DOMNode *) override {
        auto *name = static_cast<std::u16string *>(data);
        heard.push_back({static_cast<int>(operation), key, *name});
        if (onFirst && *name == onFirstName) {
            auto run = std::move(onFirst);
            onFirst = nullptr;
            run();
        }
    }
};

// Every node of the document (attributes and the document included), in document order,
// each with the path that names it.
void collect(x::DOMNode *node, const std::u16string &path, std::vector<std::pair<x::DOMNode *, std::u16string>> &out) {
    out.emplace_back(node, path);
    if (x::DOMNamedNodeMap *attrs = node->getAttributes())
        for (XMLSize_t i = 0; i < attrs->getLength(); ++i)
            collect(attrs->item(i), path + u"@" + std::u16string(attrs->item(i)->getNodeName()), out);
    int k = 0;
    for (x::DOMNode *c = node->getFirstChild(); c; c = c->getNextSibling(), ++k)
        collect(c, path + u"/" + std::u16string(1, static_cast<char16_t>(u'a' + k)), out);
}

// The node of that path.
x::DOMNode *node_at(std::vector<std::pair<x::DOMNode *, std::u16string>> &nodes, const std::u16string &path) {
    for (auto &[node, name] : nodes)
        if (name == path) return node;
    ADD_FAILURE() << "no node at the path";
    return nullptr;
}

// A case: the form's text, which of its nodes get user data (every n-th, from the first),
// and what a handler does on the first call for one node.
struct Case {
    const char *name;
    const char *text;
    size_t every;
    std::function<void(x::DOMDocument *, std::vector<std::pair<x::DOMNode *, std::u16string>> &, Recording &)> during;
    const char16_t *duringNode;
    // Further keys with the handler on every chosen node (beyond the few a node usually has).
    int extraKeys = 0;
    // Run once the user data is set, before the release: moves, clones and imports.
    std::function<void(x::DOMDocument *, Recording &)> before = nullptr;
};

// Parses, gives the chosen nodes user data under one or two keys, releases the document
// (by the module when `ours`), and returns what the handlers heard.
std::vector<Heard> release_and_listen(const Case &c, bool ours) {
    x::DOMDocument *doc = parse(c.text);
    EXPECT_NE(doc, nullptr);
    if (!doc) return {};
    std::vector<std::pair<x::DOMNode *, std::u16string>> nodes;
    collect(doc, u"doc", nodes);
    std::vector<std::unique_ptr<std::u16string>> names;
    Recording handler;
    for (size_t i = 0; i < nodes.size(); i += c.every) {
        names.push_back(std::make_unique<std::u16string>(nodes[i].second));
        nodes[i].first->setUserData(u"first", names.back().get(), &handler);
        if (i % 2 == 0) nodes[i].first->setUserData(u"second", names.back().get(), &handler);
        // Data without a handler is kept and never heard of.
        nodes[i].first->setUserData(u"silent", names.back().get(), nullptr);
        for (int k = 0; k < c.extraKeys; ++k)
            nodes[i].first->setUserData((u"extra" + std::u16string(1, static_cast<char16_t>(u'a' + k))).c_str(),
                                        names.back().get(), &handler);
    }
    if (c.before) c.before(doc, handler);
    if (c.during) {
        handler.onFirstName = c.duringNode;
        handler.onFirst = [&] { c.during(doc, nodes, handler); };
    }
    if (ours) tb::xdom::release_document(doc);
    else doc->release();
    return handler.heard;
}

TEST(DocumentRelease, HandlersHearWhatTheLibraryTellsThem) {
    const char *form = "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY e 'entity text'>]>"
                       "<!-- before --><r xmlns='urn:t' xmlns:p='urn:p' a='1' p:b='2'>"
                       "<x sid='one'>text<y c='&amp;d'/>more<![CDATA[cdata]]><?pi data?></x>"
                       "<z>&e;</z><!-- inside --><w><v><u deep='yes'>t</u></v></w></r><?after?>";
    const Case cases[] = {
        {"every node", form, 1, nullptr, nullptr},
        {"every third node", form, 3, nullptr, nullptr},
        {"only some", form, 7, nullptr, nullptr},
        {"a plain form", "<r><a>1</a><b k='v'>2</b></r>", 1, nullptr, nullptr},
        // A handler that takes the user data of a node not yet told: neither release tells it.
        {"a handler clears a later node's data", form, 1,
         [](x::DOMDocument *d, std::vector<std::pair<x::DOMNode *, std::u16string>> &, Recording &) {
             d->getDocumentElement()->setUserData(u"first", nullptr, nullptr);
         },
         u"doc/a"},
        // A handler that gives the document, told already, new data: the document is told
        // again at the end of the walk.
        {"a handler gives the document data again", form, 2,
         [](x::DOMDocument *, std::vector<std::pair<x::DOMNode *, std::u16string>> &nodes, Recording &h) {
             static std::u16string again = u"again";
             nodes[0].first->setUserData(u"late", &again, &h);
         },
         u"doc/b"},
        // Many keys on one node: all are told, in the table's order.
        {"twelve more keys a node", form, 1, nullptr, nullptr, 12},
        // A handler that gives the node it is told of another key: the library removes it
        // with the node's other entries without telling it.
        {"a handler adds a key to its own node", form, 1,
         [](x::DOMDocument *d, std::vector<std::pair<x::DOMNode *, std::u16string>> &, Recording &h) {
             static std::u16string added = u"added";
             d->getDocumentElement()->getFirstChild()->setUserData(u"added", &added, &h);
         },
         u"doc/b/a"},
        // A text's or a comment's handler changes what follows it: its next sibling is
        // asked only after its handlers ran, so a sibling taken out is not told and one put
        // in is.
        {"a text's handler takes its next sibling out", form, 1,
         [](x::DOMDocument *, std::vector<std::pair<x::DOMNode *, std::u16string>> &nodes, Recording &) {
             x::DOMNode *text = node_at(nodes, u"doc/c/a/a");
             text->getParentNode()->removeChild(text->getNextSibling());
         },
         u"doc/c/a/a"},
        {"a text's handler puts a node with data after it", form, 1,
         [](x::DOMDocument *d, std::vector<std::pair<x::DOMNode *, std::u16string>> &nodes, Recording &h) {
             static std::u16string added = u"added";
             x::DOMNode *text = node_at(nodes, u"doc/c/a/c");
             x::DOMElement *e = d->createElement(u"n");
             e->setUserData(u"first", &added, &h);
             e->setAttribute(u"k", u"v");
             e->getAttributeNode(u"k")->setUserData(u"first", &added, &h);
             text->getParentNode()->insertBefore(e, text->getNextSibling());
         },
         u"doc/c/a/c"},
        {"a comment's handler takes its next sibling out", form, 1,
         [](x::DOMDocument *, std::vector<std::pair<x::DOMNode *, std::u16string>> &nodes, Recording &) {
             x::DOMNode *comment = node_at(nodes, u"doc/c/c");
             comment->getParentNode()->removeChild(comment->getNextSibling());
         },
         u"doc/c/c"},
        // Texts and comments side by side, alone and among elements, at several depths.
        {"runs of texts and comments", "<r>a<!--b-->c<e>d<!--f--></e><!--g--><h/>i<j><k>l</k></j></r>", 1, nullptr,
         nullptr},
        // Before the end: a node removed (it is not in the tree, so neither release tells
        // it), a node cloned into the tree and a node imported from another document into
        // it (their handlers hear the cloning and the import; the copies carry no data).
        {"removed, cloned and imported nodes", form, 1, nullptr, nullptr, 0,
         [](x::DOMDocument *d, Recording &) {
             x::DOMElement *r = d->getDocumentElement();
             x::DOMNode *x = r->getFirstChild();
             r->appendChild(x->cloneNode(true));
             r->removeChild(r->getLastChild()->getPreviousSibling())->release();
             x::DOMDocument *other = parse("<o><p q='1'>t</p></o>");
             static std::u16string far = u"far";
             static Recording farHandler;
             other->getDocumentElement()->setUserData(u"far", &far, &farHandler);
             r->appendChild(d->importNode(other->getDocumentElement(), true));
             other->release();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Heard> library = release_and_listen(c, false);
        const std::vector<Heard> module = release_and_listen(c, true);
        EXPECT_FALSE(library.empty());
        EXPECT_EQ(module, library);
    }
}

// The document's handlers are told first, and once: the library forgets a node's user
// data once its handlers were told, so its second call for the document finds none.
TEST(DocumentRelease, TheDocumentIsToldFirstAndOnce) {
    const Case c{"document", "<r><a/></r>", 1, nullptr, nullptr};
    const std::vector<Heard> heard = release_and_listen(c, true);
    ASSERT_GE(heard.size(), 4u);
    EXPECT_EQ(heard.front().node, u"doc");
    EXPECT_EQ(heard.back().node, u"doc/a");
    size_t documentCalls = 0;
    for (const Heard &h : heard) {
        EXPECT_EQ(h.operation, static_cast<int>(x::DOMUserDataHandler::NODE_DELETED));
        documentCalls += h.node == u"doc";
    }
    EXPECT_EQ(documentCalls, 2u); // its two keys with handlers
}

TEST(DocumentRelease, ADocumentWithoutUserDataIsReleased) {
    tb::xdom::release_document(parse("<r><a k='v'>text</a></r>"));
    tb::xdom::release_document(nullptr);
}

// A chain of elements far deeper than the stack of a recursive walk would allow.
TEST(DocumentRelease, ADeepTreeIsReleasedByALoop) {
    x::DOMDocument *doc = new_document();
    x::DOMNode *at = doc->appendChild(doc->createElement(u"r"));
    for (int i = 0; i < 200000; ++i) at = at->appendChild(doc->createElement(u"e"));
    Recording handler;
    std::u16string deepest = u"deepest", top = u"top";
    at->setUserData(u"k", &deepest, &handler);
    doc->getDocumentElement()->setUserData(u"k", &top, &handler);
    tb::xdom::release_document(doc);
    ASSERT_EQ(handler.heard.size(), 2u);
    EXPECT_EQ(handler.heard[0].node, u"deepest");
    EXPECT_EQ(handler.heard[1].node, u"top");
}

} // namespace
