// The debug dumps: names and numbering, the levels that allow them, private files that are
// created new and never written through a planted name, and the element that a document
// dump writes for each kind of node. Each scenario runs in a child process (the switch is
// examined once per process) against fake DOM services.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "debuglog/dumps.h"
#include "debuglog_fixture.h"
#include "tamberly/debugdump.h"
#include "tamberly/debuglog.h"

namespace {

using namespace tbtest;

// ---- a fake DOM: nodes are the addresses of these records ----
struct FakeNode {
    // Numbered as in the DOM standard: 1 element, 2 attribute, 3 text, 9 document, 10 doctype. The
    // dump code sees these numbers through the node-type service below and picks the element to
    // write from them.
    uint16_t type;
    const char *name;
    FakeNode *related; // owner element, root element or parent
};
FakeNode g_element{1, "element", nullptr};
FakeNode g_root{1, "root", nullptr};
FakeNode g_attribute{2, "attribute", &g_element};
// A document's related node is its root element, so dumping this node has to give "<root/>", which
// no other node here can produce.
FakeNode g_document{9, "document", &g_root};
FakeNode g_text{3, "text", &g_element};
FakeNode g_doctype{10, "doctype", nullptr};
// A text node without a parent. It has the same type as g_text, so the two differ only in whether
// the parent lookup succeeds.
FakeNode g_orphan{3, "orphan", nullptr};
// Only the addresses of these two serve as handles; their values are never read.
int g_manager = 0, g_canonicalizer = 0;
std::map<VQSObject, int> g_held; // references handed out and not yet given back
std::u16string g_identifier;

// An unchecked cast: it is valid only for a handle made from a FakeNode, never for the manager or
// the canonicalizer.
FakeNode *node(VQSObject o) { return reinterpret_cast<FakeNode *>(o); }
VQSObject obj(void *p) { return static_cast<VQSObject>(p); }
// Every fake service that returns an object goes through here, so each one adds a reference that
// the dump code must give back before balance() is read.
VQSObject hand_out(void *p) {
    ++g_held[obj(p)];
    return obj(p);
}

// The entries are matched to the members of DumpServices by position, so their order matters. The
// lambdas capture nothing and keep their state in the globals above. A result of 0 means success
// and -1 failure.
const tb::capi::DumpServices kServices = {
    [](VQSObject *m) -> int16_t { return *m = hand_out(&g_manager), 0; },
    [](VQSObject, const TBWChar *id, VQSObject *c) -> int16_t {
        // Each call overwrites the last identifier, so a test sees only the one from the most
        // recent dump.
        g_identifier = id;
        *c = hand_out(&g_canonicalizer);
        return 0;
    },
    [](VQSObject n, uint16_t *t) -> int16_t { return *t = node(n)->type, 0; },
    [](VQSObject n, VQSObject *e) -> int16_t { return *e = hand_out(node(n)->related), 0; },
    [](VQSObject n, VQSObject *e) -> int16_t { return *e = hand_out(node(n)->related), 0; },
    [](VQSObject n, VQSObject *p) -> int16_t {
        // Fails before anything is handed out, so the caller has no reference to give back on this
        // path.
        if (!node(n)->related) return -1;
        *p = hand_out(node(n)->related);
        return 0;
    },
    [](void *formNode, VQSObject *n) -> int16_t { return *n = hand_out(formNode), 0; },
    [](VQSObject, VQSObject n, int fd, const TBWChar *, const TBWChar *mime) -> int16_t {
        // A MIME type other than the expected one adds a "?", giving for example "<element/>?", so
        // the exact comparisons of file contents check the MIME type too.
        std::string text = "<" + std::string(node(n)->name) + "/>" + (std::u16string(mime) == u"application/vnd.xfdl" ? "" : "?");
        // A short write counts as a failure as well: "<element/>" must report exactly 10 bytes.
        return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : -1;
    },
    [](VQSObject o) {
        // The entry goes away only at exactly zero. Giving back an object once too often leaves a
        // count of -1 in the map, so balance() reports "leaked" for that mistake too.
        if (--g_held[o] == 0) g_held.erase(o);
    },
};

// What a child leaves for the parent: every reference given back ("balanced") or not.
std::string balance() { return g_held.empty() ? "balanced" : "leaked"; }

// Uses lstat so that a symlink is judged by itself, not by its target. A missing file gives 0,
// which can't equal the 0600 that the tests expect.
mode_t Mode(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class DebugDumpTest : public DebugLogTest {
  protected:
    // Has to run before InChild, because the child examines the switch only once.
    void Switch(const std::string &text) { WriteFile(dir_ + "/viewer.qvl", text); }
    std::string Dump(const std::string &name) const { return ReadFile(dir_ + "/" + name); }
};

TEST_F(DebugDumpTest, WithoutASwitchNothingIsWrittenOrLogged) {
    ChildResult r = InChild([] {
        tb::capi::set_dump_services(&kServices);
        ActualOnDebugSignMessage("sig", "abc", 3);
        ActualOnDebugFormNodeW(u"doc", nullptr, obj(&g_element));
        ActualOnDebugFormNodeP("doc", nullptr, &g_element);
        return balance();
    });
    EXPECT_EQ(r.output, "balanced");
    // An empty folder shows that no log file was made either, not just that no dump was.
    EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{});
}

TEST_F(DebugDumpTest, LevelOneDumpsDocumentsButNoSignMessages) {
    Switch("");
    ChildResult r = InChild([] {
        tb::capi::set_dump_services(&kServices);
        ActualOnDebugSignMessage("sig", "abc", 3);
        ActualOnDebugFormNodeW(u"first", nullptr, obj(&g_element));
        // Without a label the log line starts directly at "Writing", with no leading space, as the
        // second expected message shows.
        ActualOnDebugFormNode(nullptr, "x=1", obj(&g_element));
        return balance();
    });
    EXPECT_EQ(r.output, "balanced");
    EXPECT_EQ(Dump("document-viewer-1.xml"), "<element/>");
    EXPECT_EQ(Dump("document-viewer-2.xml"), "<element/>");
    EXPECT_FALSE(Exists(dir_ + "/signmessage-viewer-1.xml"));
    EXPECT_EQ(Messages(Log()), (std::vector<std::string>{
                                   "first Writing document to " + dir_ + "/document-viewer-1.xml",
                                   "Writing document to " + dir_ + "/document-viewer-2.xml"}));
}

TEST_F(DebugDumpTest, SignMessageLevelDumpsEveryMessageToItsOwnPrivateFile) {
    Switch("signmessage");
    ChildResult r = InChild([] {
        tb::capi::set_dump_services(&kServices);
        // Four bytes with a NUL inside and none at the end: the dump must go by the length passed,
        // since stopping at the NUL would leave only "a".
        const char bytes[] = {'a', '\0', 'b', '\n'};
        ActualOnDebugSignMessage("sign", bytes, 4);
        ActualOnDebugSignMessageW(u"s\u00e9cond", "xyz", 3);
        ActualOnDebugFormNodeW(nullptr, nullptr, obj(&g_element));
        return balance();
    });
    EXPECT_EQ(r.output, "balanced");
    // The length is given here as well, because a std::string built from the bare literal would
    // end at the NUL.
    EXPECT_EQ(Dump("signmessage-viewer-1.xml"), std::string("a\0b\n", 4));
    EXPECT_EQ(Dump("signmessage-viewer-2.xml"), "xyz");
    // Document dumps are numbered apart.
    EXPECT_EQ(Dump("document-viewer-1.xml"), "<element/>");
    for (const char *name : {"signmessage-viewer-1.xml", "signmessage-viewer-2.xml", "document-viewer-1.xml"})
        EXPECT_EQ(Mode(dir_ + "/" + name), 0600u) << name;
    std::vector<std::string> lines = Messages(Log());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Warning: sign Writing sign message to " + dir_ +
                            "/signmessage-viewer-1.xml (the file holds the message about to be signed)");
    // rfind with position 0 tests for a prefix. The literal is split because the "c" of "cond"
    // would otherwise be read as another hex digit of \xa9.
    EXPECT_EQ(lines[1].rfind("Warning: s\xc3\xa9" "cond Writing sign message to ", 0), 0u) << lines[1];
}

// A name planted in the folder before the dump (a symlink to a file of the user's, or a
// stale file) is never written through: the dump skips to the next number.
TEST_F(DebugDumpTest, TakenNamesAreSkippedNeverWrittenThrough) {
    Switch("signmessage");
    const std::string target = base_ + "/precious.txt";
    WriteFile(target, "keep me");
    ASSERT_EQ(symlink(target.c_str(), (dir_ + "/signmessage-viewer-1.xml").c_str()), 0);
    // A dangling link is the harder case: a check that follows links would find nothing there and
    // take the name as free, and opening it for creation could then make the target.
    ASSERT_EQ(symlink("/nonexistent/dangling", (dir_ + "/signmessage-viewer-2.xml").c_str()), 0);
    WriteFile(dir_ + "/document-viewer-1.xml", "stale");
    ChildResult r = InChild([] {
        tb::capi::set_dump_services(&kServices);
        ActualOnDebugSignMessage(nullptr, "secret", 6);
        ActualOnDebugFormNodeW(nullptr, nullptr, obj(&g_element));
        return balance();
    });
    EXPECT_EQ(r.output, "balanced");
    EXPECT_EQ(ReadFile(target), "keep me");
    EXPECT_FALSE(Exists("/nonexistent/dangling"));
    // Names 1 and 2 are taken, so the message lands in 3. The document dump meets one stale file
    // and moves from 1 to 2.
    EXPECT_EQ(Dump("signmessage-viewer-3.xml"), "secret");
    EXPECT_EQ(Dump("document-viewer-1.xml"), "stale");
    EXPECT_EQ(Dump("document-viewer-2.xml"), "<element/>");
    std::vector<std::string> lines = Messages(Log());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Skipping " + dir_ + "/signmessage-viewer-1.xml: the name is taken");
    EXPECT_EQ(lines[1], "Skipping " + dir_ + "/signmessage-viewer-2.xml: the name is taken");
}

// Which element a document dump writes, by the node's type; the identifier carries the
// fixed query and the caller's extra options.
TEST_F(DebugDumpTest, DocumentDumpWritesTheElementAroundTheNode) {
    Switch("");
    ChildResult r = InChild([] {
        tb::capi::set_dump_services(&kServices);
        std::string out;
        // The order fixes the file numbers checked below: the element gets 1 and the orphan 6.
        for (FakeNode *n : {&g_element, &g_attribute, &g_document, &g_text, &g_doctype, &g_orphan})
            ActualOnDebugFormNodeW(nullptr, u"write_relative=on", obj(n));
        // Runs last and without options, so g_identifier holds the bare query when it is compared.
        // The form node service passes the text node through, and its parent is written as number
        // 7.
        ActualOnDebugFormNodePW(nullptr, nullptr, &g_text);
        out += g_identifier == u"http://www.tamberly.example/XFDL/C14N/application/vnd.xfdl/6.0?encoding=UTF-8"
                               u"&format_computes=on&trim_attr_values=off&add_whitespace=on"
                               u"&write_xml_version=on&write_controlled=on&remove_cval=on&write_comments=on"
                               u"&write_flags=on"
                   ? "plain "
                   : "other ";
        return out + balance();
    });
    EXPECT_EQ(r.output, "plain balanced");
    // Number 2 holds the attribute's owner, 3 the document's root and 4 the text's parent. The
    // doctype and the orphan yield no element, yet they use up numbers 5 and 6.
    const std::map<int, std::string> want = {{1, "<element/>"}, {2, "<element/>"}, {3, "<root/>"},
                                             {4, "<element/>"}, {5, ""},           {6, ""},
                                             {7, "<element/>"}};
    for (const auto &[n, text] : want)
        EXPECT_EQ(Dump("document-viewer-" + std::to_string(n) + ".xml"), text) << n;
    std::vector<std::string> lines = Messages(Log());
    // Searched for anywhere in the log, since the lines of the other dumps surround it.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Unrecognized node type"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Unable to get the parent element of the node"), lines.end());
}

// No services are installed here, so each entry point fails at its own first lookup: the manager
// for a node, the node for a form node.
TEST_F(DebugDumpTest, WithoutTheObjectModelADocumentDumpStopsAtItsFirstStep) {
    Switch("");
    ChildResult r = InChild([] {
        ActualOnDebugFormNodeW(u"doc", nullptr, obj(&g_element));
        ActualOnDebugFormNodeP("doc", nullptr, &g_element);
        return std::string("done");
    });
    EXPECT_EQ(r.output, "done");
    EXPECT_FALSE(Exists(dir_ + "/document-viewer-1.xml"));
    // The whole log is compared, which also shows that no "Writing document" line came before the
    // failure and that the label "doc" is not part of these messages.
    EXPECT_EQ(Messages(Log()), (std::vector<std::string>{"Unable to find the ObjectModelManager singleton",
                                                         "Unable to find the node of the form node"}));
}

} // namespace
