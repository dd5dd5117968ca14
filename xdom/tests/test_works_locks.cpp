// Signature locks and signature subsets over parsed forms, with the form globals of a
// stand-in object model behind the module's seam and the formulas' notifications recorded
// in place of the node classes' event helper.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "events/hub.h"
#include "events/mutation.h"
#include "forms/form_helpers.h"
#include "nodes/node_table.h"
#include "seams/seams.h"
#include "tamberly/form_globals.h"
#include "tamberly/xfdl_namespace.h"
#include "works_fixture.h"

using namespace workstest;
namespace xd = tb::xdom;

namespace {

const std::string kNs = TB_NAMESPACE_BASE_URI "/XFDL/6.5";

TBFormGlobals g_globals{};
std::vector<SignatureEntry> g_signatures;
std::vector<uint32_t> g_active;
TBStatus stand_in_globals(VQSObject, const TBFormGlobals **out) {
    *out = &g_globals;
    return 0;
}
// `count` signatures, those of `used` in use; the active set is word 0 and the further words.
void set_globals(int32_t count, std::vector<int32_t> used, int32_t computeState, uint32_t active,
                 std::vector<uint32_t> activeExtra = {}) {
    static const char16_t kRef[] = u"P.S";
    g_signatures.assign(static_cast<size_t>(count), SignatureEntry{});
    for (int32_t i : used) g_signatures[static_cast<size_t>(i)].reference = const_cast<TBWChar *>(kRef);
    g_globals = TBFormGlobals{};
    g_globals.signatureCount = count;
    g_globals.signatures = g_signatures.data();
    g_globals.computeState = computeState;
    g_globals.activeLocks = active;
    g_active.clear();
    if (!activeExtra.empty()) {
        g_active.push_back(static_cast<uint32_t>(activeExtra.size()));
        g_active.insert(g_active.end(), activeExtra.begin(), activeExtra.end());
        g_globals.activeLocksExtra = g_active.data();
    }
}

// The lock words of a node: word 0, then the further words it holds.
std::vector<uint32_t> words_of(const x::DOMNode *n) {
    const xd::NodeTable::LockSet set = xd::lock_set_of(n);
    std::vector<uint32_t> w{set.first};
    if (const uint32_t *extra = set.extra)
        for (uint32_t k = 1; k <= extra[0]; ++k) w.push_back(extra[k]);
    return w;
}
// Sets a node's lock words as the works keep them (the further words the table's).
void set_words(x::DOMNode *n, std::vector<uint32_t> w) {
    xd::NodeTable *table = xd::NodeTable::of(n, true);
    ASSERT_NE(table, nullptr);
    table->set_lock_first(n, w[0]);
    if (w.size() > 1) {
        auto *block = static_cast<uint32_t *>(zt_malloc(static_cast<int32_t>(sizeof(uint32_t) * w.size())));
        block[0] = static_cast<uint32_t>(w.size() - 1);
        for (size_t k = 1; k < w.size(); ++k) block[k] = w[k];
        table->set_lock_extra(n, block);
    }
}
void clear_words(x::DOMNode *n) { ASSERT_EQ(xd::Xerces_ClearSignatureMask(n, false), 0); }

// The notifications raised through the node classes' event helper, as "type@sid-or-name".
std::vector<std::string> g_heard;
int32_t heard(VQSObject o, const TBWChar *ns, const TBWChar *type, int32_t, int32_t, int32_t *out) {
    if (out) *out = 0;
    x::DOMNode *n = nullptr;
    tb::xdom::Xerces_ConvertToXerces(o, &n);
    std::u16string name = n ? std::u16string(n->getNodeName()) : u"?";
    if (n && n->getParentNode() && n->getParentNode()->getNodeType() == x::DOMNode::ELEMENT_NODE) {
        const XMLCh *sid = static_cast<x::DOMElement *>(n->getParentNode())->getAttribute(u"sid");
        name = std::u16string(sid ? sid : u"") + u"." + name;
    }
    EXPECT_EQ(u8(ns ? ns : u""), TB_NAMESPACE_BASE_URI "/XFDL/6.0");
    g_heard.push_back(u8(type ? type : u"") + "@" + u8(name));
    return 0;
}

class SignatureLocks : public NodesTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(NodesTest::SetUp());
        xd::reset_services();
        xd::Services s{};
        s.formGlobals = &stand_in_globals;
        xd::install_services(s);
        g_heard.clear();
    }
    void TearDown() override {
        if (table_) table_->slots[Node_Slot_DispatchEventHelper] = saved_;
        xd::reset_services();
        NodesTest::TearDown();
    }
    // Records the notifications of the elements' class instead of delivering them.
    void record_notifications(VQSObject element) {
        table_ = element->vepv->levels[Node_LEVEL];
        saved_ = table_->slots[Node_Slot_DispatchEventHelper];
        table_->slots[Node_Slot_DispatchEventHelper] = reinterpret_cast<VQSProc>(&heard);
    }
    Outcome apply(VQSObject doc, x::DOMNode *signature, int32_t op, int32_t valueOnly, int32_t index) {
        Ref s = wrap(signature);
        Args a;
        a.node(s).slong(op).slong(valueOnly).slong(index);
        return run_work(doc, u"ApplySignatureLocks", a);
    }
    EPV *table_ = nullptr;
    VQSProc saved_ = nullptr;
};

// A page with the global item, a field whose value is computed, a field left out of the
// signature, an item kept only as a container, and the signature item.
std::string form() {
    return "<XFDL xmlns='" + kNs +
           "'><page sid='P'><global sid='global'/>"
           "<field sid='F'><value compute='1'>a</value><label>L</label></field>"
           "<field sid='X'><value>x</value></field>"
           "<box sid='C'><size>1</size></box>"
           "<signature sid='S'><signer>s</signer></signature></page></XFDL>";
}

TEST_F(SignatureLocks, LockAndUnlockWhatTheSignatureCovers) {
    using xd::XFDL_CONTAINER_ONLY_FLAG;
    using xd::XFDL_NO_TRANSMIT_FLAG;
    struct Case {
        const char *name;
        int32_t op, valueOnly, index;
        // Nodes by path ("F.value", "F.value#text") to their words afterwards; every other
        // visited node holds the same words as "P".
        std::map<std::string, std::vector<uint32_t>> expected;
    } cases[] = {
        // Signature 40: word 1, bit 8, in a block {1, mask} on every covered node.
        {"index 40", 0x3, 0, 40,
         {{"P", {0, 0x100}}, {"F.value", {0, 0x100}}, {"F.value#text", {0, 0x100}}, {"X", {0}}, {"X.value", {0}},
          {"C", {0}}, {"C.size", {0, 0x100}}, {"S", {0}}, {"S.signer", {0, 0x100}}}},
        {"index 3", 0x3, 0, 3,
         {{"P", {0x8}}, {"F.value", {0x8}}, {"F.value#text", {0x8}}, {"X", {0}}, {"X.value", {0}}, {"C", {0}},
          {"C.size", {0x8}}, {"S", {0}}, {"S.signer", {0x8}}}},
        // Value only: the computed option is left alone, its text is locked.
        {"value only", 0x3, 1, 3,
         {{"P", {0x8}}, {"F.value", {0}}, {"F.value#text", {0x8}}, {"X", {0}}, {"C", {0}}, {"S", {0}}}},
        // Without the write bit nothing changes.
        {"no write", 0x1, 0, 3, {{"P", {0}}, {"F.value", {0}}, {"C.size", {0}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set_globals(64, {3, 40}, TB_COMPUTE_OFF, 0x8, {0x100});
        Ref doc = wrap_document(form());
        x::DOMElement *page = static_cast<x::DOMElement *>(root_of(doc)->getFirstChild());
        auto item = [&](const char16_t *sid) -> x::DOMElement * {
            for (x::DOMNode *k = page->getFirstChild(); k; k = k->getNextSibling())
                if (std::u16string_view(static_cast<x::DOMElement *>(k)->getAttribute(u"sid")) == sid)
                    return static_cast<x::DOMElement *>(k);
            return nullptr;
        };
        xd::set_xfdl_flags(item(u"X"), XFDL_NO_TRANSMIT_FLAG);
        xd::set_xfdl_flags(item(u"C"), XFDL_CONTAINER_ONLY_FLAG);
        Outcome o = apply(doc, item(u"S"), c.op, c.valueOnly, c.index);
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(o.results, nullptr);
        std::map<std::string, x::DOMNode *> nodes{{"P", page}};
        for (const char16_t *sid : {u"F", u"X", u"C", u"S"}) {
            std::string s = u8(sid);
            nodes[s] = item(sid);
            for (x::DOMNode *opt = item(sid)->getFirstChild(); opt; opt = opt->getNextSibling()) {
                nodes[s + "." + u8(opt->getNodeName())] = opt;
                nodes[s + "." + u8(opt->getNodeName()) + "#text"] = opt->getFirstChild();
            }
        }
        for (const auto &[path, words] : c.expected) EXPECT_EQ(words_of(nodes.at(path)), words) << path;
        // The document element itself is never locked.
        EXPECT_EQ(words_of(root_of(doc)), std::vector<uint32_t>{0});
        if (c.index == 40) {
            // A locked node taken out of the form and released frees its block with its
            // records (the sanitizers' leak check watches this), and so does the
            // document's release. The lock sets are no user data of the nodes.
            x::DOMNode *label = item(u"F")->getLastChild();
            ASSERT_EQ(words_of(label), (std::vector<uint32_t>{0, 0x100}));
            EXPECT_EQ(label->getUserData(u"ExtraSigLocks"), nullptr);
            x::DOMNode *taken = tb::xdom::mutate::remove_child(item(u"F"), label);
            xd::release_unplaced(taken);
            // Unlocking clears the bit and keeps the block.
            ASSERT_EQ(apply(doc, item(u"S"), 0x2, 0, 40).status, 0);
            EXPECT_EQ(words_of(item(u"C")->getFirstChild()), (std::vector<uint32_t>{0, 0}));
        }
    }
}

TEST_F(SignatureLocks, FormulasHearOnlyVisibleChanges) {
    // Options computed in three fields; A is locked already by signature 1, B by nobody,
    // T is transient and empty.
    const std::string doc62 = "<XFDL xmlns='" TB_NAMESPACE_BASE_URI
                              "/XFDL/6.2'><page sid='P'><global sid='global'/>"
                              "<field sid='A'><value compute='1'>a</value></field>"
                              "<field sid='B'><value compute='1'>b</value><label>plain</label></field>"
                              "<field sid='T'><value compute='1' transient='on'/></field>"
                              "<signature sid='S'/></page></XFDL>";
    struct Case {
        const char *name;
        int32_t signatureCount, computeState, op, index;
        uint32_t active;
        std::vector<uint32_t> activeExtra;
        std::vector<uint32_t> aWords; // A.value's words before
        std::vector<std::string> heard;
    } cases[] = {
        {"lock beside another active signature", 4, TB_COMPUTE_SUSPENDED, 0x7, 0, 0x3, {}, {0x2},
         {"ComputeNodeLocked@B.value"}},
        // The other signature does not count while it is not active.
        {"lock beside an inactive signature", 4, TB_COMPUTE_SUSPENDED, 0x7, 0, 0x1, {}, {0x2},
         {"ComputeNodeLocked@A.value", "ComputeNodeLocked@B.value"}},
        {"unlock the last active signature", 4, TB_COMPUTE_SUSPENDED, 0x6, 1, 0x3, {}, {0x2},
         {"ComputeNodeUnlocked@A.value"}},
        {"no events while the computes are off", 4, TB_COMPUTE_OFF, 0x7, 0, 0x3, {}, {0x2}, {}},
        {"no events while the computes start", 4, TB_COMPUTE_STARTING, 0x7, 0, 0x3, {}, {0x2}, {}},
        {"no event bit", 4, TB_COMPUTE_SUSPENDED, 0x3, 0, 0x3, {}, {0x2}, {}},
        // More than 32 signatures: word by word over the words both sides hold.
        {"lock 40 beside signature 65", 70, TB_COMPUTE_SUSPENDED, 0x7, 40, 0x0, {0x100, 0x2}, {0, 0, 0x2},
         {"ComputeNodeLocked@B.value"}},
        {"lock 40 beside an inactive 65", 70, TB_COMPUTE_SUSPENDED, 0x7, 40, 0x0, {0x100, 0x0}, {0, 0, 0x2},
         {"ComputeNodeLocked@A.value", "ComputeNodeLocked@B.value"}},
        {"unlock 65, the last", 70, TB_COMPUTE_SUSPENDED, 0x6, 65, 0x0, {0x100, 0x2}, {0, 0, 0x2},
         {"ComputeNodeUnlocked@A.value"}},
        {"unlock 65 beside signature 0", 70, TB_COMPUTE_SUSPENDED, 0x6, 65, 0x1, {0x100, 0x2}, {0x1, 0, 0x2},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set_globals(c.signatureCount, {}, c.computeState, c.active, c.activeExtra);
        Ref doc = wrap_document(doc62);
        x::DOMNode *page = root_of(doc)->getFirstChild();
        x::DOMNode *aValue = page->getFirstChild()->getNextSibling()->getFirstChild();
        set_words(aValue, c.aWords);
        Ref element = wrap(aValue);
        record_notifications(element);
        g_heard.clear();
        Outcome o = apply(doc, page->getLastChild(), c.op, 0, c.index);
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(g_heard, c.heard);
        // The bit is written whether or not the change is heard.
        uint32_t word = static_cast<uint32_t>(c.index) / 32, bit = 1u << (c.index % 32);
        std::vector<uint32_t> a = words_of(aValue);
        ASSERT_GT(a.size(), word);
        EXPECT_EQ((a[word] & bit) != 0, (c.op & 0x1) != 0);
        clear_words(root_of(doc));
    }
}

// The octet list of a subset result as signature indices.
std::vector<uint32_t> indices(const Outcome &o) {
    std::vector<uint32_t> out;
    if (o.count != 1) return out;
    uint8_t *bytes = nullptr;
    int32_t length = 0;
    EXPECT_EQ(VQUDGetOctetList(o.results[0], -1, &bytes, &length), 0);
    EXPECT_EQ(length % 4, 0);
    for (int32_t i = 0; i + 3 < length; i += 4)
        out.push_back(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | static_cast<uint32_t>(bytes[i + 3]) << 24);
    return out;
}

TEST_F(SignatureLocks, SubsetsInBothDirections) {
    // Nodes a, b, c and a text node t. Four signatures (slot 1 empty): 0 covers {a, b},
    // 2 {a, b, c}, 3 {a, t}. Then 70 signatures: 40 covers {a}, 65 {a, b}, 0 {b}.
    struct Case {
        const char *name;
        int32_t count;
        std::vector<int32_t> used;
        std::map<char, std::vector<uint32_t>> words;
        int32_t index, direction;
        std::vector<uint32_t> expected; // empty: no result
    };
    const std::map<char, std::vector<uint32_t>> small{{'a', {0xD}}, {'b', {0x5}}, {'c', {0x4}}, {'t', {0x8}}};
    const std::map<char, std::vector<uint32_t>> large{
        {'a', {0x0, 0x100, 0x2}}, {'b', {0x1, 0x0, 0x2}}, {'c', {0x0}}, {'t', {0x0}}};
    const Case cases[] = {
        {"supersets of 0", 4, {0, 2, 3}, small, 0, 1, {2}},
        // The text node locked by 3 alone does not count.
        {"subsets of 0", 4, {0, 2, 3}, small, 0, 0, {3}},
        {"subsets of 2", 4, {0, 2, 3}, small, 2, 0, {0, 3}},
        {"supersets of 3", 4, {0, 2, 3}, small, 3, 1, {0, 2}},
        {"supersets of one covering nothing", 4, {0, 2, 3}, small, 1, 1, {0, 2, 3}},
        {"no other signature in use", 4, {2}, small, 2, 1, {}},
        {"index past the table", 4, {0, 2, 3}, small, 4, 1, {}},
        {"negative index", 4, {0, 2, 3}, small, -1, 1, {}},
        {"supersets of 40", 70, {0, 40, 65}, large, 40, 1, {65}},
        {"subsets of 65", 70, {0, 40, 65}, large, 65, 0, {0, 40}},
        {"supersets of 0 among 70", 70, {0, 40, 65}, large, 0, 1, {65}},
        {"no superset of 65", 70, {0, 40, 65}, large, 65, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set_globals(c.count, c.used, TB_COMPUTE_OFF, 0);
        Ref doc = wrap_document("<XFDL xmlns='" + kNs + "'><a><b/>text<c/></a></XFDL>");
        x::DOMNode *a = root_of(doc)->getFirstChild();
        std::map<char, x::DOMNode *> nodes{{'a', a}, {'b', a->getFirstChild()},
                                           {'t', a->getFirstChild()->getNextSibling()}, {'c', a->getLastChild()}};
        for (const auto &[k, w] : c.words) set_words(nodes[k], w);
        Args args;
        args.slong(c.index).slong(c.direction);
        Outcome o = run_work(doc, u"SignatureSubset", args);
        ASSERT_EQ(o.status, 0);
        if (c.expected.empty()) {
            EXPECT_EQ(o.results, nullptr);
        }
        EXPECT_EQ(indices(o), c.expected);
        clear_words(root_of(doc));
    }
}

TEST_F(SignatureLocks, MissingArgumentsAre107) {
    set_globals(4, {0}, TB_COMPUTE_OFF, 0);
    Ref doc = wrap_document("<XFDL xmlns='" + kNs + "'><page sid='P'/></XFDL>");
    Recorder rec;
    Args one;
    one.slong(0);
    EXPECT_EQ(run_work(doc, u"SignatureSubset", one).status, -1);
    EXPECT_TRUE(recorded(3555, TB_MSG_INVALID_PARAMETERS));
    g_recorded.clear();
    Ref page = wrap(root_of(doc)->getFirstChild());
    Args three;
    three.node(page).slong(3).slong(0);
    EXPECT_EQ(run_work(doc, u"ApplySignatureLocks", three).status, -1);
    EXPECT_TRUE(recorded(3553, TB_MSG_INVALID_PARAMETERS));
    // The refused argument stays the newest record: the dispatcher adds no 118 over it.
    EXPECT_FALSE(recorded(3464, TB_MSG_CALL_FAILED));
    EXPECT_EQ(words_of(root_of(doc)->getFirstChild()), std::vector<uint32_t>{0});
}

} // namespace
