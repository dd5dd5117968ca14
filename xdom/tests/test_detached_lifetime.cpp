// A node taken out of its document while nobody holds its wrapper must not keep
// the document alive: the wrapper and the detached tree go, and the document
// goes with its own wrapper (LeakSanitizer shows what stays behind).
#include "nodes_fixture.h"

using namespace nodestest;

namespace {

class DetachedLifetime : public NodesTest {};

TEST_F(DetachedLifetime, RemovedChildWithoutCallerReference) {
    int64_t before = tb::xdom::live_document_wrappers();
    {
        Ref doc = wrap_document("<a><b><c/></b><d/></a>");
        Ref r = wrap(root_of(doc));
        x::DOMNode *b = root_of(doc)->getFirstChild();
        { Ref bw = wrap(b); } // a wrapper nobody holds: it lives on in the document's group
        ASSERT_EQ(M(Node, RemoveChild, r.get(), wrap(b).get(), kNoOut), 0);
    }
    EXPECT_EQ(tb::xdom::live_document_wrappers(), before);
}

TEST_F(DetachedLifetime, TextReplacedBySetTextContent) {
    int64_t before = tb::xdom::live_document_wrappers();
    {
        Ref doc = wrap_document("<a><b>old</b></a>");
        x::DOMNode *b = root_of(doc)->getFirstChild();
        { Ref tw = wrap(b->getFirstChild()); }
        Ref bw = wrap(b);
        ASSERT_EQ(M(Node, SetTextContent, bw.get(), u"new"), 0);
    }
    EXPECT_EQ(tb::xdom::live_document_wrappers(), before);
}

} // namespace
