// Node objects against Python's xml.dom.minidom over the same documents: the number of
// nodes of each kind, the document type's values, and the order of elements found by
// namespace and local name.
#include "nodes_fixture.h"

#include <sstream>

namespace {

using namespace nodestest;

// Prints, for the document in the file named by the argument: the count of each node
// type below the document, the doctype's name, public and system identifiers, and the
// tag names found by getElementsByTagNameNS for a few (namespace, local name) pairs.
const char *kMinidom = R"PY(
import sys
from xml.dom import minidom
doc = minidom.parse(sys.argv[1])
counts = {}
def walk(n):
    for c in n.childNodes:
        counts[c.nodeType] = counts.get(c.nodeType, 0) + 1
        if c.attributes:
            counts[2] = counts.get(2, 0) + len(c.attributes)
        walk(c)
walk(doc)
print('counts', ' '.join('%d=%d' % kv for kv in sorted(counts.items())))
dt = doc.doctype
if dt is not None:
    print('doctype', dt.name, dt.publicId, dt.systemId)
for ns, local in [('urn:a', 'e'), ('*', 'e'), ('urn:b', '*'), ('*', '*')]:
    found = doc.getElementsByTagNameNS(ns, local)
    print('byns', ns, local, ' '.join(e.tagName + '#' + e.getAttribute('id') for e in found))
)PY";

// Null becomes "None" because that is how Python prints a missing identifier: the SYSTEM doctype
// among the documents gives "doctype form None form.dtd".
std::string u8(const TBWChar *s) { return s ? narrow(s) : "None"; }

class Minidom : public NodesTest {
  protected:
    // The same lines as the Python program, read through the node objects.
    std::string describe(VQSObject doc) {
        // An ordered map lists the types in ascending order, as sorted() does on the Python side;
        // the outputs are compared as whole strings, so order and spacing matter.
        std::map<int, int> counts;
        count(doc, counts);
        std::ostringstream out;
        out << "counts";
        bool first = true;
        for (auto &kv : counts) {
            out << (first ? " " : " ") << kv.first << "=" << kv.second;
            first = false;
        }
        out << "\n";
        Ref dt;
        // The checks here are EXPECT, since gtest's ASSERT macros return without a value and
        // cannot stand in a function that returns a string.
        EXPECT_EQ(M(Document, GetDoctype, doc, dt.out()), 0);
        // Without a document type no line is written at all, as in the program; the second
        // document takes this path.
        if (dt.get()) {
            TBWChar *name = nullptr, *pub = nullptr, *sys = nullptr;
            EXPECT_EQ(M(DocumentType, GetName, dt.get(), &name), 0);
            EXPECT_EQ(M(DocumentType, GetPublicId, dt.get(), &pub), 0);
            EXPECT_EQ(M(DocumentType, GetSystemId, dt.get(), &sys), 0);
            out << "doctype " << u8(name) << " " << u8(pub) << " " << u8(sys) << "\n";
            cp_freeW(name);
            cp_freeW(pub);
            cp_freeW(sys);
        }
        // The same pairs in the same order as the program's list. In the second document ("urn:a",
        // "e") finds only e#2, which inherits its namespace from x, while ("*", "e") finds 1, 2, 3
        // and 4 in document order.
        const std::pair<const char16_t *, const char16_t *> queries[] = {
            {u"urn:a", u"e"}, {u"*", u"e"}, {u"urn:b", u"*"}, {u"*", u"*"}};
        for (auto [ns, local] : queries) {
            Ref list;
            EXPECT_EQ(M(Document, GetElementsByTagNameNS, doc, ns, local, list.out()), 0);
            int32_t n = 0;
            EXPECT_EQ(M(NodeList, GetLength, list.get(), &n), 0);
            // The trailing space stays even when nothing is found, because Python's print puts a
            // separator before the empty joined string.
            out << "byns " << narrow(ns) << " " << narrow(local) << " ";
            for (int32_t i = 0; i < n; ++i) {
                Ref e;
                EXPECT_EQ(M(NodeList, Item, list.get(), i, e.out()), 0);
                TBWChar *tag = nullptr, *id = nullptr;
                EXPECT_EQ(M(Element, GetTagName, e.get(), &tag), 0);
                EXPECT_EQ(M(Element, GetAttribute, e.get(), u"id", &id), 0);
                // A missing id prints as nothing, not "None", since minidom's getAttribute returns
                // an empty string for it: a root without id reads "r#".
                out << (i ? " " : "") << narrow(tag) << "#" << (id ? narrow(id) : "");
                cp_freeW(tag);
                cp_freeW(id);
            }
            out << "\n";
        }
        return out.str();
    }

    // Counts what lies below the node, depth first, and not the node itself, so the document's own
    // type 9 does not appear.
    void count(VQSObject node, std::map<int, int> &counts) {
        Ref child;
        EXPECT_EQ(M(Node, GetFirstChild, node, child.out()), 0);
        while (child.get()) {
            uint16_t type = 0;
            EXPECT_EQ(M(Node, GetNodeType, child.get(), &type), 0);
            counts[type]++;
            Ref attrs;
            EXPECT_EQ(M(Node, GetAttributes, child.get(), attrs.out()), 0);
            if (attrs.get()) {
                uint32_t n = 0;
                EXPECT_EQ(M(NamedNodeMap, GetLength, attrs.get(), &n), 0);
                // Attributes are not children, so they are added here as type 2, namespace
                // declarations included: 8 in the first document. The test for zero avoids
                // creating an entry that would print "2=0", which Python omits.
                if (n) counts[2] += static_cast<int>(n);
            }
            count(child.get(), counts);
            Ref next;
            EXPECT_EQ(M(Node, GetNextSibling, child.get(), next.out()), 0);
            // The sibling was fetched while child still held its node; the move then passes that
            // reference on.
            child = std::move(next);
        }
    }
};

TEST_F(Minidom, CountsDoctypeAndNamespaceSearchesAgree) {
    const std::string documents[] = {
        "<?xml version='1.0'?>\n<!DOCTYPE r PUBLIC '-//T//DTD R//EN' 'r.dtd' [<!ENTITY x 'y'>]>\n"
        "<!--before--><r xmlns='urn:a' xmlns:b='urn:b' id='0'>\n  <e id='1'>t<![CDATA[c]]></e>\n"
        "  <b:e id='2'><e id='3'/><?pi data?></b:e>\n  <b:f id='4' b:g='h'/>\n</r><!--after-->",
        "<r><e id='1'/><x xmlns='urn:a'><e id='2'/></x><e xmlns='urn:b' id='3'><e id='4'/></e></r>",
        "<!DOCTYPE form SYSTEM 'form.dtd'><form xmlns='urn:a'><e id='a'/><e id='b'/><e id='c'/></form>",
    };
    for (const std::string &text : documents) {
        // A fresh array in each round, because mkstemp overwrites the X's with the name it chose.
        char path[] = "/tmp/xdom_nodes_doc_XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        std::string expected = run_python(kMinidom, path);
        std::remove(path);
        // The program prints at least its counts line, so empty output means that it did not run
        // properly.
        ASSERT_FALSE(expected.empty()) << "python3 with xml.dom.minidom is needed";
        Ref doc = wrap_document(text);
        EXPECT_EQ(describe(doc.get()), expected) << text;
    }
}

} // namespace
