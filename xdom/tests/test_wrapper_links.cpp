// Wrapper links kept in a document's node table alone: a document the module parsed and
// handed out as its wrapper only keeps its elements' links there, without Xerces-C user
// data, and every way a node can be released, copied or renamed tells the wrappers exactly
// what the links kept as user data tell them. Each scenario runs twice, on a document whose
// links are kept in its table alone and on one whose links are user data (as a document a
// program parsed itself keeps them), and the two must hear the same events in the same order.
#include "nodes_fixture.h"

#include <map>
#include <string>
#include <vector>

#include "nodes/node_table.h"

namespace {

using namespace nodestest;
using tb::xdom::kWrapperKey;
using tb::xdom::NodeTable;

// What the tests' handler was told, in order: "operation key data".
std::vector<std::string> g_told;
std::map<VQSObject, std::string> g_labels;

int32_t noting_handle(VQSObject, int16_t operation, const TBWChar *key, VQSObject data, VQSObject, VQSObject) {
    auto found = g_labels.find(data);
    g_told.push_back(std::to_string(operation) + " " + narrow(key ? std::u16string(key) : u"<null>") + " " +
                     (found == g_labels.end() ? std::string("?") : found->second));
    return 0;
}

// The node of a wrapper, read from its record (not Xerces_ConvertToXerces, which would
// count as a program taking the node).
x::DOMNode *record_node(VQSObject w) {
    const tb::xdom::NodeRecord *rec = tb::xdom::find_node_record(w);
    return rec ? rec->node : nullptr;
}

constexpr const char *kDoc = "<r><a/><b><c/></b><d/></r>";

class WrapperLinksInTable : public NodesTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(NodesTest::SetUp());
        handler_ = handler_of_class(u"test.NotingLinkHandler", table_, &noting_handle, guard_);
        ASSERT_NE(handler_.get(), nullptr);
        pool_ = wrap_document("<p><d0/><d1/><d2/><d3/></p>");
        int i = 0;
        for (x::DOMNode *n = record_node(pool_.get())->getFirstChild()->getFirstChild(); n; n = n->getNextSibling()) {
            data_[i] = wrap(n);
            g_labels[data_[i].get()] = std::string(1, "abcd"[i]);
            ++i;
        }
        g_told.clear();
    }
    void TearDown() override {
        for (Ref &d : data_) d.reset();
        pool_.reset();
        handler_.reset();
        g_labels.clear();
        g_told.clear();
        NodesTest::TearDown();
    }
    // A document as the module's parse hands it out (`inTable`: its element links in its
    // table alone), or as a program's own parse gives it (its links user data).
    static Ref document(const char *text, bool inTable, x::DOMDocument **raw) {
        *raw = parse_local(text);
        Ref r;
        EXPECT_EQ(tb::xdom::Xerces_ConvertToTamberly(*raw, r.out()), 0);
        if (inTable) NodeTable::of_document(*raw, true)->set_links_in_table(true);
        return r;
    }
    // The wrapper's users' data: an ordinary key and the form node's, both heard by the
    // tests' handler, labelled by the node's letter.
    void watch(const Ref &w, int letter) {
        ASSERT_EQ(M(Node, SetUserData, w.get(), u"k", data_[letter].get(), handler_.get()), 0);
        ASSERT_EQ(M(Node, SetUserData, w.get(), u"formNodeP", data_[letter].get(), handler_.get()), 0);
    }
    // Runs `scenario(inTable)` on a document whose links are user data, then on one whose
    // links are in its table, and gives what the handler heard in each (in that order).
    // The scenario is given the document (`kDoc`), its element and a second document.
    struct Scene {
        x::DOMDocument *raw = nullptr;
        Ref doc;
        Ref other;
        x::DOMElement *r = nullptr;
    };
    template <class F> static void both_ways(std::vector<std::string> (&heard)[2], F scenario) {
        for (bool inTable : {false, true}) {
            g_told.clear();
            {
                Scene scene;
                scene.doc = document(kDoc, inTable, &scene.raw);
                scene.other = wrap_document("<o/>");
                scene.r = scene.raw->getDocumentElement();
                scenario(scene, inTable);
            }
            heard[inTable] = g_told;
        }
    }
    // How often the handler heard of the deletion of the form node of `letter`.
    static int form_node_deletions(const std::vector<std::string> &told, char letter) {
        int n = 0;
        for (const std::string &t : told) n += t == std::string("3 formNodeP ") + letter;
        return n;
    }

    UserDataHandler_EPV table_{};
    tb::xdom::ClassGuard guard_;
    Ref handler_;
    Ref pool_;
    Ref data_[4];
};

// A program takes the document's node as Xerces-C's own and releases, copies, imports or
// renames an element through Xerces-C itself, with the wrappers made before it took the
// node or after: its handlers hear what they hear of a document whose links are user data,
// in the same order, and a released node's memory never finds the old wrapper.
TEST_F(WrapperLinksInTable, AProgramsOwnXercesOperationsAreHeardAsWithUserDataLinks) {
    enum class Op { Release, Clone, Import, Rename };
    const struct {
        const char *name;
        Op op;
    } ops[] = {{"release", Op::Release}, {"clone", Op::Clone}, {"import", Op::Import}, {"rename", Op::Rename}};
    for (const auto &c : ops) {
        for (bool wrappersFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (wrappersFirst ? ", wrappers first" : ", node taken first"));
            std::vector<std::string> heard[2];
            both_ways(heard, [&](Scene &scene, bool) {
                x::DOMDocument *raw = scene.raw;
                x::DOMElement *r = scene.r;
                Ref &doc = scene.doc;
                x::DOMNode *b = r->getFirstChild()->getNextSibling();
                x::DOMNode *cNode = b->getFirstChild();
                Ref bw, cw;
                auto make = [&] {
                    bw = wrap(b);
                    cw = wrap(cNode);
                    watch(bw, 1);
                    watch(cw, 2);
                };
                if (wrappersFirst) make();
                x::DOMNode *taken = nullptr;
                ASSERT_EQ(tb::xdom::Xerces_ConvertToXerces(doc.get(), &taken), 0);
                ASSERT_EQ(taken, raw);
                if (!wrappersFirst) make();
                // The program finds each link as the node's Xerces-C user data.
                EXPECT_EQ(b->getUserData(kWrapperKey), bw.get());
                EXPECT_EQ(cNode->getUserData(kWrapperKey), cw.get());
                switch (c.op) {
                case Op::Release: {
                    r->removeChild(b);
                    b->release();
                    EXPECT_EQ(record_node(bw.get()), nullptr);
                    EXPECT_EQ(record_node(cw.get()), nullptr);
                    bool reused = false;
                    for (int i = 0; i < 8; ++i) {
                        x::DOMElement *fresh = raw->createElementNS(nullptr, u"f"); // the parsed nodes' kind
                        reused = reused || fresh == b || fresh == cNode;
                        Ref w = wrap(fresh);
                        EXPECT_NE(w.get(), bw.get());
                        EXPECT_NE(w.get(), cw.get());
                        EXPECT_EQ(record_node(w.get()), fresh);
                        r->appendChild(fresh);
                    }
                    EXPECT_TRUE(reused);
                    break;
                }
                case Op::Clone: {
                    x::DOMNode *copy = b->cloneNode(true);
                    EXPECT_EQ(tb::xdom::nodes::fire_user_data(copy, 1), 0);
                    r->appendChild(copy);
                    break;
                }
                case Op::Import: {
                    x::DOMDocument *o = static_cast<x::DOMDocument *>(record_node(scene.other.get()));
                    x::DOMNode *made = o->importNode(b, true);
                    EXPECT_EQ(tb::xdom::nodes::fire_user_data(made, 1), 0);
                    o->getDocumentElement()->appendChild(made);
                    break;
                }
                case Op::Rename: {
                    x::DOMNode *renamed = raw->renameNode(b, nullptr, u"bb");
                    EXPECT_EQ(tb::xdom::nodes::fire_user_data(renamed, 1), 0);
                    break;
                }
                }
                g_told.push_back("--");
            });
            EXPECT_EQ(heard[1], heard[0]);
            EXPECT_GT(heard[0].size(), 2u);
        }
    }
}

// The module's own removal and release, copy, import and renaming of a wrapped element,
// whose wrappers carry users' handlers: the handlers hear what they hear of a document
// whose links are user data, in the same order; a document whose links are in its table
// keeps them there for the elements nothing released, copied or renamed.
TEST_F(WrapperLinksInTable, TheModulesOwnOperationsAreHeardAsWithUserDataLinks) {
    enum class Op { RemoveAndEnd, Clone, Import, Rename };
    const struct {
        const char *name;
        Op op;
    } ops[] = {{"removal and end", Op::RemoveAndEnd}, {"clone", Op::Clone}, {"import", Op::Import},
               {"rename", Op::Rename}};
    for (const auto &c : ops) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> heard[2];
        both_ways(heard, [&](Scene &scene, bool inTable) {
            x::DOMElement *r = scene.r;
            x::DOMNode *a = r->getFirstChild();
            x::DOMNode *b = a->getNextSibling();
            Ref aw = wrap(a), bw = wrap(b), cw = wrap(b->getFirstChild());
            watch(aw, 0);
            watch(bw, 1);
            watch(cw, 2);
            switch (c.op) {
            case Op::RemoveAndEnd: {
                Ref rw = wrap(r);
                Ref removed;
                ASSERT_EQ(M(Node, RemoveChild, rw.get(), bw.get(), removed.out()), 0);
                removed.reset();
                cw.reset();
                g_told.push_back("released:");
                bw.reset(); // the detached subtree's last wrapper: its tree is released
                break;
            }
            case Op::Clone: {
                Ref copy;
                ASSERT_EQ(M(Node, CloneNode, bw.get(), tb::xdom::nodes::kTrue, copy.out()), 0);
                break;
            }
            case Op::Import: {
                Ref made;
                ASSERT_EQ(M(Document, ImportNode, scene.other.get(), bw.get(), tb::xdom::nodes::kTrue, made.out()),
                          0);
                break;
            }
            case Op::Rename: {
                Ref renamed;
                ASSERT_EQ(M(Document, RenameNode, scene.doc.get(), bw.get(), nullptr, u"bb", renamed.out()), 0);
                break;
            }
            }
            if (inTable) {
                const NodeTable *t = NodeTable::of_document(scene.raw, false);
                ASSERT_NE(t, nullptr);
                EXPECT_TRUE(t->links_in_table());
                EXPECT_EQ(a->getUserData(kWrapperKey), nullptr); // untouched: in the table alone
                EXPECT_EQ(tb::xdom::linked_wrapper(a), aw.get());
            }
            g_told.push_back("--");
        });
        EXPECT_EQ(heard[1], heard[0]);
        for (char letter : {'a', 'b', 'c'}) EXPECT_EQ(form_node_deletions(heard[1], letter), 1) << letter;
    }
}

// The document's end, with wrappers a program still holds when the document's own wrapper
// goes and without: every wrapper's handlers hear of the deletion, each form node once, in
// the order and number they hear it from links kept as user data; a transient value on one
// element (user data of the node itself, with a handler) keeps its place among them.
TEST_F(WrapperLinksInTable, TheDocumentsEndIsHeardAsWithUserDataLinks) {
    const struct {
        const char *name;
        bool holdWrappers;
        bool transient;
    } cases[] = {{"wrappers held past the document's", true, false},
                 {"wrappers let go first", false, false},
                 {"wrappers held, a transient value", true, true},
                 {"wrappers let go first, a transient value", false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> heard[2];
        both_ways(heard, [&](Scene &scene, bool) {
            Ref &doc = scene.doc;
            x::DOMElement *r = scene.r;
            x::DOMNode *a = r->getFirstChild();
            x::DOMNode *b = a->getNextSibling();
            std::vector<Ref> held;
            held.push_back(wrap(a));
            held.push_back(wrap(b));
            held.push_back(wrap(b->getFirstChild()));
            held.push_back(wrap(r->getLastChild()));
            for (int i = 0; i < 4; ++i) watch(held[i], i);
            if (c.transient) {
                ASSERT_EQ(M(Node, SetUserData, held[1].get(), u"TransientValue", data_[3].get(), nullptr), 0);
            }
            if (c.holdWrappers) {
                doc.reset();
                g_told.push_back("document let go");
                for (Ref &w : held) w.reset();
            } else {
                for (Ref &w : held) w.reset();
                g_told.push_back("wrappers let go");
                doc.reset();
            }
        });
        EXPECT_EQ(heard[1], heard[0]);
        for (char letter : {'a', 'b', 'c', 'd'}) EXPECT_EQ(form_node_deletions(heard[1], letter), 1) << letter;
    }
}

// A document whose links are in its table: a program that takes one of its nodes gives
// every link its user data at once, and links made afterwards get theirs as they are made.
TEST_F(WrapperLinksInTable, TakingANodeGivesEveryLinkItsUserData) {
    x::DOMDocument *raw = nullptr;
    Ref doc = document(kDoc, true, &raw);
    x::DOMNode *a = raw->getDocumentElement()->getFirstChild();
    x::DOMNode *d = raw->getDocumentElement()->getLastChild();
    Ref aw = wrap(a);
    EXPECT_EQ(a->getUserData(kWrapperKey), nullptr);
    EXPECT_EQ(tb::xdom::linked_wrapper(a), aw.get());
    x::DOMNode *taken = nullptr;
    ASSERT_EQ(tb::xdom::Xerces_ConvertToXerces(aw.get(), &taken), 0);
    EXPECT_EQ(taken, a);
    EXPECT_FALSE(NodeTable::of_document(raw, false)->links_in_table());
    EXPECT_EQ(a->getUserData(kWrapperKey), aw.get());
    Ref dw = wrap(d);
    EXPECT_EQ(d->getUserData(kWrapperKey), dw.get());
}

} // namespace
