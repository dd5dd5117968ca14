// Signature locks and signature subsets. A signature i locks a node by bit 1 << (i % 32) of
// word i / 32 of the node's lock set, which the document's node table keeps: word 0, and
// the further words in an array {n, word 1 ... n} of 32-bit words, freed with the node's
// records.
// "ApplySignatureLocks" sets or clears one signature's bit on every node the signature
// covers (what the transmit marking left unmarked) and tells formulas whose node becomes
// locked or unlocked; "SignatureSubset" compares the lock bits of the whole form to find
// the signatures that cover a superset or a subset of one signature's nodes.
#define XDOM_SOURCE "xdom/works/locks"

#include <cstring>
#include <string>
#include <vector>

#include "Node_impl.h"
#include "events/hub.h"
#include "forms/form_helpers.h"
#include "nodes/node_common.h"
#include "nodes/node_table.h"
#include "seams/seams.h"
#include "support/node_links.h"
#include "support/report.h"
#include "support/tree_walk.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/xfdl_namespace.h"
#include "works/works.h"

using namespace xercesc;

namespace tb::xdom::works {
namespace {

constexpr int32_t kLocApplyLocks = 3553;
constexpr int32_t kLocLockWorker = 3554;
constexpr int32_t kLocSubset = 3555;

// Operation bits of "ApplySignatureLocks".
constexpr int32_t kOpLock = 0x1;
constexpr int32_t kOpWrite = 0x2;
constexpr int32_t kOpComputeEvents = 0x4;

constexpr const char16_t *kComputeLocked = u"ComputeNodeLocked";
constexpr const char16_t *kComputeUnlocked = u"ComputeNodeUnlocked";

const std::u16string &xfdl60_namespace() {
    static const std::u16string ns = [] {
        std::string s = TB_NAMESPACE_BASE_URI "/XFDL/6.0";
        return std::u16string(s.begin(), s.end());
    }();
    return ns;
}

// Whether a text node is layout white space (Xerces_IsIgnorableWhitespaceNode's answer),
// its siblings asked first: they are the walk's next nodes, already on their way to the
// caches, where the characters are not, and a text whose siblings are all text (the
// value of an option) is never layout white space whatever it holds.
bool layout_white_space(const DOMNode *text) {
    bool besideOther = false;
    for (const DOMNode *s = links::previous_sibling(text); s && !besideOther; s = links::previous_sibling(s))
        besideOther = s->getNodeType() != DOMNode::TEXT_NODE;
    for (const DOMNode *s = text->getNextSibling(); s && !besideOther; s = s->getNextSibling())
        besideOther = s->getNodeType() != DOMNode::TEXT_NODE;
    return besideOther && Xerces_IsWhitespaceText(text) == 0;
}

bool has_compute(const DOMNode *node) {
    if (node->getNodeType() != DOMNode::ELEMENT_NODE) return false;
    DOMAttr *attr = nullptr;
    return XercesNode_HasXFDLAttribute(node, u"compute", &attr) == 0 && attr;
}

struct LockRequest {
    DOMElement *signature;
    uint32_t bit;
    uint32_t word;
    const TBFormGlobals *globals;
    bool lock, write, allNodes, events;
};

// Whether the change of this signature's bit flips the node's lock state as the form's
// active signatures see it.
bool flips(const NodeTable::LockSet &words, const LockRequest &r) {
    const TBFormGlobals &g = *r.globals;
    if (g.signatureCount <= 32) {
        uint32_t m = words.first & g.activeLocks;
        return r.lock ? m == 0 : m == r.bit;
    }
    uint32_t nodeWords = words.extra ? words.extra[0] : 0;
    uint32_t activeWords = g.activeLocksExtra ? g.activeLocksExtra[0] : 0;
    uint32_t compared = nodeWords < activeWords ? nodeWords : activeWords;
    for (uint32_t w = 0; w <= compared; ++w) {
        uint32_t m = words.word(w) & (w == 0 ? g.activeLocks : g.activeLocksExtra[w]);
        if (r.lock) {
            if (m != 0) return false;
        } else if (w == r.word ? m != r.bit : m != 0) {
            return false;
        }
    }
    // Unlocking flips only when the signature's own word was among those compared.
    return r.lock || r.word <= compared;
}

// Sets or clears the signature's bit on the node whose lock set was read as `words`; a
// word that already says so is left as it is.
void write_bit(NodeTable &table, DOMNode *node, const NodeTable::LockSet &words, const LockRequest &r) {
    if (r.word == 0) {
        const uint32_t w = r.lock ? (words.first | r.bit) : (words.first & ~r.bit);
        if (w != words.first) table.set_lock_first(node, w);
        return;
    }
    uint32_t *extra = words.extra;
    if (!r.lock) {
        if (extra && extra[0] >= r.word) extra[r.word] &= ~r.bit;
        return;
    }
    if (!extra || extra[0] < r.word) {
        auto *grown = static_cast<uint32_t *>(zt_malloc(sizeof(uint32_t) * (r.word + 1)));
        if (!grown) throw std::bad_alloc();
        std::memset(grown, 0, sizeof(uint32_t) * (r.word + 1));
        if (extra) std::memcpy(grown + 1, extra + 1, sizeof(uint32_t) * extra[0]);
        grown[0] = r.word;
        try {
            table.set_lock_extra(node, grown); // the old block is freed
        } catch (...) {
            zt_free(grown);
            throw;
        }
        extra = grown;
    }
    extra[r.word] |= r.bit;
}

TBStatus tell_formulas(DOMNode *node, const LockRequest &r) {
    int32_t transient = -1;
    TBStatus st = Xerces_IsTransient(node, &transient);
    if (st != 0 || transient == 0) return st;
    VQSObject object = nullptr;
    st = nodes::wrap(node, &object, kLocLockWorker);
    if (st != 0) return st;
    auto dispatch =
        nodes::own_slot<Node_DispatchEventHelper_SlotW>(object, Node_LEVEL, Node_Slot_DispatchEventHelper);
    if (dispatch) {
        int32_t ignored = 0;
        // Bubbling and cancelable.
        st = dispatch(object, xfdl60_namespace().c_str(), r.lock ? kComputeLocked : kComputeUnlocked, nodes::kTrue,
                      nodes::kTrue, &ignored);
        if (st != 0) XDOM_CALL(kLocLockWorker, st);
    }
    nodes::release(object);
    return st;
}

// Locks or unlocks the node and everything below it that the signature covers, in
// document order (a loop: no depth deepens the stack). A node left out of the signed
// bytes, and layout white space, are passed over with what is below them.
TBStatus update_locks(DOMNode *root, const LockRequest &r) {
    // The document's node table, found once it exists (a node of a document without one
    // has a flags word of 0 and no lock set); made when a bit is to be written.
    NodeTable *table = nullptr;
    // Whether a node has a "compute" is asked only when the answer counts: when only
    // values are locked, or when formulas are told (an attribute search on every element
    // otherwise).
    const bool asksCompute = !r.allNodes || r.events;
    for (DOMNode *node = root; node;) {
        if (!table) table = NodeTable::of(node, false);
        const uint32_t flags = table ? static_cast<uint32_t>(table->word(node)) : 0;
        const bool covered = !(flags & XFDL_NO_TRANSMIT_FLAG) &&
                             !(node->getNodeType() == DOMNode::TEXT_NODE && layout_white_space(node));
        if (covered) {
            const bool computed = asksCompute && has_compute(node);
            if ((r.allNodes || !computed) && !(flags & XFDL_CONTAINER_ONLY_FLAG) && node != r.signature) {
                // The bit is written in its own word; only telling formulas compares the
                // node's other words (all of them beyond 32 signatures), so only then are
                // they read.
                const bool tell = r.events && computed;
                const NodeTable::LockSet words = table ? table->lock_set(node) : NodeTable::LockSet{};
                const bool visible = tell && flips(words, r); // before the bit changes
                if (r.write) {
                    if (!table) table = NodeTable::of(node, true);
                    if (!table) throw std::bad_alloc();
                    write_bit(*table, node, words, r);
                }
                if (visible)
                    if (TBStatus st = tell_formulas(node, r); st != 0) {
                        XDOM_CALL(kLocLockWorker, st);
                        return st;
                    }
            }
        }
        node = next_in_subtree(node, root, covered);
    }
    return 0;
}

// The candidates of a subset search: one bit per signature, word by word.
struct Candidates {
    std::vector<uint32_t> words;
    bool empty() const {
        for (uint32_t w : words)
            if (w) return false;
        return true;
    }
};

// Narrows the candidates by the node and everything below it but text, in document order,
// until none is left.
void narrow_candidates(const DOMNode *root, uint32_t word, uint32_t bit, bool supersets, Candidates &c) {
    for (const DOMNode *node = root; node && !c.empty();) {
        const bool text = node->getNodeType() == DOMNode::TEXT_NODE;
        if (!text) {
            const NodeTable::LockSet set = lock_set_of(node);
            const bool locked = (set.word(word) & bit) != 0;
            if (supersets ? locked : !locked)
                for (size_t w = 0; w < c.words.size(); ++w) {
                    uint32_t locks = set.word(static_cast<uint32_t>(w));
                    c.words[w] &= supersets ? locks : ~locks;
                }
        }
        node = next_in_subtree(node, root, !text);
    }
}

} // namespace

TBStatus apply_signature_locks(const Call &call) {
    DOMNode *signature = nullptr;
    int32_t op = 0, valueOnly = 0, index = 0;
    TBStatus st = arg_node(call, 0, &signature, kLocApplyLocks);
    if (st == 0) st = arg_long(call, 1, &op, kLocApplyLocks);
    if (st == 0) st = arg_long(call, 2, &valueOnly, kLocApplyLocks);
    if (st == 0) st = arg_long(call, 3, &index, kLocApplyLocks);
    if (st != 0) return st;
    if (index < 0) {
        XDOM_INVALID(kLocApplyLocks);
        return -1;
    }
    const TBFormGlobals *g = nullptr;
    st = form_globals(call.document, &g, kLocApplyLocks);
    if (st != 0) return st;
    auto *globals = const_cast<TBFormGlobals *>(g);
    const bool suspend = globals->computeState == TB_COMPUTE_RUNNING;
    if (suspend) {
        st = FormModel_SetComputeSystemState(call.document, globals, TB_COMPUTE_SUSPENDED);
        if (st != 0) {
            XDOM_CALL(kLocApplyLocks, st);
            return -1;
        }
    }
    LockRequest r{};
    r.signature = signature && signature->getNodeType() == DOMNode::ELEMENT_NODE ? static_cast<DOMElement *>(signature)
                                                                                 : nullptr;
    r.bit = 1u << (static_cast<uint32_t>(index) % 32);
    r.word = static_cast<uint32_t>(index) / 32;
    r.globals = globals;
    r.lock = (op & kOpLock) != 0;
    r.write = (op & kOpWrite) != 0;
    r.allNodes = valueOnly == 0;
    r.events = (op & kOpComputeEvents) && globals->computeState != TB_COMPUTE_STARTING &&
               globals->computeState != TB_COMPUTE_OFF;
    // A request that neither writes bits nor tells formulas has nothing to walk for.
    DOMElement *root = r.write || r.events ? call.root() : nullptr;
    st = guarded(kLocLockWorker, [&]() -> TBStatus {
        for (DOMNode *c = root ? root->getFirstChild() : nullptr; c; c = c->getNextSibling())
            if (TBStatus s = update_locks(c, r); s != 0) return s;
        return 0;
    });
    if (st != 0) XDOM_CALL(kLocApplyLocks, st);
    // The compute system runs again whatever the walk did.
    if (suspend)
        if (TBStatus back = FormModel_SetComputeSystemState(call.document, globals, TB_COMPUTE_RUNNING); back != 0) {
            XDOM_CALL(kLocApplyLocks, back);
            if (st == 0) st = -1;
        }
    return st;
}

TBStatus signature_subset(const Call &call) {
    int32_t index = 0, direction = 0;
    TBStatus st = arg_long(call, 0, &index, kLocSubset);
    if (st == 0) st = arg_long(call, 1, &direction, kLocSubset);
    if (st != 0) return st;
    const TBFormGlobals *g = nullptr;
    st = form_globals(call.document, &g, kLocSubset);
    if (st != 0) return st;
    if (index < 0 || index >= g->signatureCount) return 0;
    Candidates c;
    c.words.assign((static_cast<size_t>(g->signatureCount) + 31) / 32, 0u);
    for (int32_t i = 0; i < g->signatureCount; ++i)
        if (i != index && g->signatures && g->signatures[i].reference)
            c.words[static_cast<size_t>(i) / 32] |= 1u << (i % 32);
    if (c.empty()) return 0;
    DOMElement *root = call.root();
    st = guarded(kLocSubset, [&]() -> TBStatus {
        if (root)
            narrow_candidates(root, static_cast<uint32_t>(index) / 32, 1u << (index % 32), direction != 0, c);
        return 0;
    });
    if (st != 0 || c.empty()) return st;
    std::vector<uint8_t> bytes;
    for (size_t w = 0; w < c.words.size(); ++w)
        for (uint32_t b = 0; b < 32; ++b)
            if (c.words[w] & (1u << b)) {
                const uint32_t i = static_cast<uint32_t>(w) * 32 + b;
                for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(i >> (8 * k)));
            }
    VQSObject value = make_octet_value(bytes.data(), static_cast<int32_t>(bytes.size()), kLocSubset);
    if (!value) return -1;
    return give_results(call, std::vector<VQSObject>{value}, kLocSubset);
}

} // namespace tb::xdom::works
